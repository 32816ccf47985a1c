"""Turns the tokens of one T-SQL statement into SQLite text.

Bracketed names become double-quoted names, dbo. prefixes go, names in other databases are reached through
attached schemas, TOP becomes LIMIT, T-SQL functions map to SQLite's or to our own, variables become bound
parameters and '+' concatenates text where it is not an addition.
"""

from .catalog import infer_type, parse_type, q, sql_literal, type_class
from .tsql import HEX, IDENT, NUM, OP, QIDENT, STR, VAR, SqlError, Token, syntax_error
from .tsql import split_commas as _split_commas

SCHEMA_NAMES = {"dbo", "guest", "sys", "information_schema", ""}

# Words that SQLite reserves but T-SQL does not: as names they need quotes.
SQLITE_ONLY_KEYWORDS = {"ABORT", "ACTION", "AFTER", "ANALYZE", "ATTACH", "AUTOINCREMENT", "CONFLICT", "DEFERRABLE",
                        "DEFERRED", "DETACH", "EXCLUSIVE", "EXPLAIN", "FAIL", "GLOB", "IGNORE", "IMMEDIATE",
                        "INDEXED", "INITIALLY", "INSTEAD", "ISNULL", "LIMIT", "NOTNULL", "OFFSET", "PLAN",
                        "PRAGMA", "QUERY", "RAISE", "RECURSIVE", "REGEXP", "REINDEX", "RELEASE", "RENAME", "ROW",
                        "SAVEPOINT", "TEMP", "TEMPORARY", "VACUUM", "VIRTUAL", "WITHOUT", "NOTHING", "OTHERS",
                        "EXCLUDE", "GROUPS", "TIES", "NULLS", "GENERATED", "ALWAYS", "MATERIALIZED", "RETURNING",
                        "DO", "FILTER", "WINDOW", "FIRST", "LAST", "CURRENT_DATE", "CURRENT_TIME"}

# Keywords that end an operand when scanning around a '+'.
BOUNDARY_WORDS = {"SELECT", "WHERE", "AND", "OR", "NOT", "THEN", "ELSE", "WHEN", "ON", "AS", "BY", "SET",
                  "VALUES", "IN", "LIKE", "BETWEEN", "IS", "FROM", "HAVING", "RETURN", "DISTINCT", "TOP", "CASE",
                  "PRINT", "EXISTS", "ALL", "ANY", "SOME", "ESCAPE", "INTO", "UNION", "JOIN", "ORDER", "GROUP",
                  "EXCEPT", "INTERSECT", "IF", "WHILE", "COLLATE", "ASC", "DESC", "PERCENT", "WITH", "OVER",
                  "INNER", "LEFT", "RIGHT", "OUTER", "FULL", "CROSS", "DEFAULT", "UPDATE", "INSERT", "DELETE",
                  "DECLARE", "EXEC", "EXECUTE", "USE", "OUTPUT", "OPTION", "FOR"}

ALIAS_STOP = {"WHERE", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "JOIN", "ON", "GROUP", "ORDER", "HAVING",
              "UNION", "SET", "WITH", "VALUES", "SELECT", "OUTER", "OPTION", "FOR", "EXCEPT", "INTERSECT",
              "DEFAULT", "OUTPUT", "AS", "APPLY", "PIVOT", "UNPIVOT", "WHEN", "THEN", "INSERT", "UPDATE",
              "DELETE", "USE", "EXEC", "EXECUTE", "IF", "ELSE", "BEGIN", "END", "DECLARE", "PRINT", "WAITFOR",
              "RETURN", "FROM", "INTO", "CREATE", "ALTER", "DROP", "TRUNCATE", "GO", "NATURAL", "USING",
              "LIMIT"}

TABLE_HINTS = {"NOLOCK", "READUNCOMMITTED", "UPDLOCK", "ROWLOCK", "HOLDLOCK", "TABLOCK", "TABLOCKX", "PAGLOCK",
               "XLOCK", "READPAST", "NOWAIT", "READCOMMITTED", "REPEATABLEREAD", "SERIALIZABLE", "SNAPSHOT",
               "NOEXPAND", "FORCESEEK", "FORCESCAN", "READCOMMITTEDLOCK", "INDEX", "KEEPIDENTITY",
               "KEEPDEFAULTS", "IGNORE_CONSTRAINTS", "IGNORE_TRIGGERS", "FASTFIRSTROW"}

DATE_PARTS = {"YEAR", "YY", "YYYY", "QUARTER", "QQ", "Q", "MONTH", "MM", "M", "DAYOFYEAR", "DY", "Y", "DAY", "DD",
              "D", "WEEK", "WK", "WW", "WEEKDAY", "DW", "HOUR", "HH", "MINUTE", "MI", "N", "SECOND", "SS", "S",
              "MILLISECOND", "MS", "MICROSECOND", "MCS", "NANOSECOND", "NS"}

RENAMED_FUNCTIONS = {
    "ISNULL": "ifnull", "SUBSTRING": "substr", "LEN": "standin_len", "DATALENGTH": "standin_datalength",
    "CHARINDEX": "standin_charindex", "LEFT": "standin_left", "RIGHT": "standin_right", "GETDATE": "standin_getdate",
    "SYSDATETIME": "standin_getdate", "GETUTCDATE": "standin_getutcdate", "SYSUTCDATETIME": "standin_getutcdate",
    "NEWID": "standin_newid", "DB_NAME": "standin_db_name", "DB_ID": "standin_db_id",
    "OBJECT_ID": "standin_object_id", "OBJECT_NAME": "standin_object_name",
    "SCOPE_IDENTITY": "standin_scope_identity", "IDENT_CURRENT": "standin_ident_current",
    "USER_NAME": "standin_user_name", "SUSER_NAME": "standin_user_name", "SUSER_SNAME": "standin_user_name",
    "HOST_NAME": "standin_host_name", "APP_NAME": "standin_app_name", "SERVERPROPERTY": "standin_serverproperty",
    "YEAR": "standin_year", "MONTH": "standin_month", "DAY": "standin_day", "CEILING": "standin_ceiling",
    "FLOOR": "standin_floor", "POWER": "standin_power", "SQRT": "standin_sqrt", "SPACE": "standin_space",
    "REPLICATE": "standin_replicate", "REVERSE": "standin_reverse", "STR": "standin_str", "STUFF": "standin_stuff",
    "CONCAT": "standin_concat", "ISNUMERIC": "standin_isnumeric", "COUNT_BIG": "count", "PI": "standin_pi",
    "RAND": "standin_rand", "COL_LENGTH": "standin_col_length", "ROUND": "standin_round", "SIGN": "sign",
    "LOG": "standin_log", "EXP": "standin_exp", "ASCII": "unicode", "UNICODE": "unicode", "NCHAR": "char",
    "CHAR": "char", "TRIM": "trim", "PATINDEX": "standin_patindex", "FORMATMESSAGE": "printf",
}

NO_PAREN_FUNCTIONS = {"CURRENT_TIMESTAMP": "standin_getdate()", "CURRENT_USER": "standin_user_name()",
                      "SYSTEM_USER": "standin_user_name()", "SESSION_USER": "standin_user_name()"}


class NameTok(Token):
    """A (possibly multi-part) name, already in SQLite form."""

    def __init__(self, sql, parts, schema, line, is_object):
        super().__init__(QIDENT, sql, parts[-1] if parts else "", line=line)
        self.parts = parts  # the name parts that remain (object, or table and column)
        self.schema = schema  # attached schema alias, or None
        self.is_object = is_object  # the name names a table/view (not table.column)


class UdfTok(Token):
    """A call of a user's scalar function (schema.name followed by its arguments)."""

    def __init__(self, name, line):
        super().__init__(IDENT, "standin_udf", line=line)
        self.udf_name = name


class SqlTok(Token):
    """Text already in SQLite form."""

    def __init__(self, sql, line=1, cls=None):
        super().__init__(OP, sql, line=line)
        self.cls = cls


def _matching(tokens, j, step, opens, closes):
    """Walks from tokens[j] (an opener by `opens`) in direction `step` to the token that closes it at the same
    depth; returns its index, or -1 / len(tokens) when it runs off the end."""
    depth = 0
    while 0 <= j < len(tokens):
        if opens(tokens[j]):
            depth += 1
        elif closes(tokens[j]):
            depth -= 1
            if depth == 0:
                break
        j += step
    return j


def _group_end(tokens, i):
    """Index after the parenthesised group that opens at tokens[i]."""
    depth = 0
    n = len(tokens)
    while i < n:
        if tokens[i].is_op("("):
            depth += 1
        elif tokens[i].is_op(")"):
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    raise syntax_error(tokens[-1].text, tokens[-1].line)


class SelectItem:
    def __init__(self, tokens, alias=None, star=False, assign=None):
        self.tokens = tokens
        self.alias = alias
        self.star = star
        self.assign = assign  # variable name for SELECT @v = expr
        self.type = None
        self.marker = None
        self.is_column = False


class Translation:
    def __init__(self):
        self.sql = ""
        self.params = {}
        self.items = []  # SelectItem of the outermost select list
        self.markers = {}  # result column name -> SelectItem
        self.assignments = False


class Translator:
    """ctx supplies: current database, attach(dbname) -> schema alias, table_def(schema, name),
    variable(name) -> (type, value), global_value(name), user name."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.params = {}
        self.tables = {}  # alias or name (lower) -> (schema, table name)
        self._counter = 0

    # ------------------------------------------------------------ names

    def collapse_names(self, tokens):
        out = []
        i = 0
        n = len(tokens)
        while i < n:
            t = tokens[i]
            if t.is_name and not (t.kind == IDENT and i + 1 < n and tokens[i + 1].is_op("(")):
                parts = [t]
                j = i + 1
                while j < n and tokens[j].is_op("."):
                    if j + 1 < n and tokens[j + 1].is_name:
                        parts.append(tokens[j + 1])
                        j += 2
                    elif j + 1 < n and tokens[j + 1].is_op("."):
                        parts.append(None)  # db..table
                        j += 1
                    else:
                        break
                if len(parts) >= 2 and j < n and tokens[j].is_op("(") and parts[-1] is not None \
                        and parts[-2] is not None and parts[-2].value.lower() in SCHEMA_NAMES:
                    out.append(UdfTok(parts[-1].value, t.line))
                    i = j
                    continue
                if len(parts) == 1:
                    if t.kind == QIDENT or t.value.startswith("#"):
                        out.append(NameTok(q(t.value), [t.value], None, t.line, t.value.startswith("#")))
                    else:
                        out.append(t)
                else:
                    out.append(self.name_token(parts, t.line))
                i = j
                continue
            out.append(t)
            i += 1
        return out

    def name_token(self, parts, line):
        names = [p.value if p is not None else "" for p in parts]
        low = [x.lower() for x in names]
        full = ".".join(names)
        if len(names) == 2:
            if low[0] in SCHEMA_NAMES:
                return self.object_name(None, low[0], names[1], line, full)
            return NameTok(q(names[0]) + "." + q(names[1]), names, None, line, False)
        if len(names) == 3:
            if low[1] in SCHEMA_NAMES:
                return self.object_name(names[0], low[1], names[2], line, full)
            if low[0] in SCHEMA_NAMES:
                return NameTok(q(names[1]) + "." + q(names[2]), names[1:], None, line, False)
            return NameTok(".".join(q(x) for x in names), names, None, line, False)
        if len(names) >= 4:
            if low[1] in SCHEMA_NAMES:  # db.schema.table.column
                obj = self.object_name(names[0], low[1], names[2], line, full)
                return NameTok(obj.text + "." + q(names[3]), [names[2], names[3]], obj.schema, line, False)
            return self.object_name(names[-3], low[-2], names[-1], line, full)  # server.db.schema.object
        return NameTok(q(names[0]), names, None, line, True)

    def object_name(self, db, schema, obj, line, full):
        if schema in ("sys", "information_schema"):
            view = self.ctx.system_view(schema, obj)
            if view is None:
                raise SqlError(208, "Invalid object name '%s'." % full, 16, 1, line)
            return NameTok(view, [obj], "temp", line, True)
        if db is None or db == "" or db.lower() == self.ctx.current_db.lower():
            return NameTok(q(obj), [obj], None, line, True)
        if db.lower() == "tempdb" and obj.startswith("#"):
            return NameTok(q(obj), [obj], None, line, True)
        alias = self.ctx.attach(db)
        if alias is None:
            raise SqlError(208, "Invalid object name '%s'." % full, 16, 1, line)
        return NameTok(q(alias) + "." + q(obj), [obj], alias, line, True)

    def note_tables(self, tokens):
        """Remembers the tables that a statement names (for column types), with their aliases."""
        i = 0
        n = len(tokens)
        while i < n:
            t = tokens[i]
            if t.kind == IDENT and t.upper in ("FROM", "JOIN", "UPDATE", "INTO", "TABLE"):
                i += 1
                while i < n and tokens[i].is_name:
                    nt = tokens[i]
                    schema = getattr(nt, "schema", None)
                    self.tables[nt.value.lower()] = (schema, nt.value)
                    k = i + 1
                    if k < n and tokens[k].is_kw("AS"):
                        k += 1
                    if k < n and tokens[k].is_name and not isinstance(tokens[k], NameTok) \
                            and not (tokens[k].kind == IDENT and tokens[k].upper in ALIAS_STOP):
                        self.tables[tokens[k].value.lower()] = (schema, nt.value)
                        k += 1
                    k = self._skip_hints(tokens, k)
                    if t.upper == "FROM" and k < n and tokens[k].is_op(","):
                        i = k + 1
                        continue
                    i = k
                    break
                continue
            i += 1

    def column_type(self, parts):
        if len(parts) >= 2:
            entry = self.tables.get(parts[-2].lower())
            if entry is None:
                return None
            td = self.ctx.table_def(*entry)
            col = td.column(parts[-1]) if td else None
            return col.type if col else None
        found = None
        for schema, name in set(self.tables.values()):
            td = self.ctx.table_def(schema, name)
            col = td.column(parts[0]) if td else None
            if col is not None:
                if found is not None and found.name != col.type.name:
                    return None
                found = col.type
        return found

    def variable_type(self, name):
        v = self.ctx.variable(name)
        return v[0] if v else None

    def infer(self, tokens):
        return infer_type(tokens, self.column_type, self.variable_type, self.function_type)

    def function_type(self, name):
        lookup = getattr(self.ctx, "function_return_type", None)
        return lookup(name) if lookup is not None else None

    def classify(self, tokens):
        """'num', 'str', 'date', or None for an operand."""
        if len(tokens) == 1 and isinstance(tokens[0], SqlTok):
            return tokens[0].cls
        if any(isinstance(t, SqlTok) for t in tokens):
            return None
        return type_class(self.infer(tokens))

    # ------------------------------------------------------------ '+'

    @staticmethod
    def _operand_end(tok):
        if isinstance(tok, SqlTok):
            return True
        if tok.kind in (STR, NUM, VAR, HEX, QIDENT):
            return True
        if tok.is_op(")"):
            return True
        if tok.kind == IDENT:
            return tok.upper not in BOUNDARY_WORDS or tok.upper in ("END",)
        return False

    def rewrite_plus(self, tokens):
        toks = list(tokens)
        i = 0
        while i < len(toks):
            t = toks[i]
            if t.is_op("+") and i > 0 and self._operand_end(toks[i - 1]):
                lo = self._scan_left(toks, i)
                hi = self._scan_right(toks, i)
                if lo is None or hi is None or lo >= i or hi <= i + 1:
                    i += 1
                    continue
                left = toks[lo:i]
                right = toks[i + 1:hi]
                cl = self.classify(left)
                cr = self.classify(right)
                if cl == "num" and cr == "num":
                    i += 1
                    continue
                lsql = self.emit(left)
                rsql = self.emit(right)
                if cl == "str" and cr == "str":
                    rep = SqlTok("((%s) || (%s))" % (lsql, rsql), t.line, "str")
                else:
                    rep = SqlTok("standin_plus(%s, %s)" % (lsql, rsql), t.line,
                                 cl if cl == cr else None)
                toks[lo:hi] = [rep]
                i = lo + 1
                continue
            i += 1
        return toks

    def _scan_left(self, toks, i):
        j = i - 1
        while j >= 0:
            t = toks[j]
            if t.is_op(")"):
                j = _matching(toks, j, -1, lambda t: t.is_op(")"), lambda t: t.is_op("("))
                if j < 0:
                    return None
                if j > 0 and toks[j - 1].kind == IDENT and toks[j - 1].upper not in BOUNDARY_WORDS:
                    j -= 1
                j -= 1
                continue
            if t.is_kw("END"):
                j = _matching(toks, j, -1, lambda t: t.is_kw("END"), lambda t: t.is_kw("CASE")) - 1
                continue
            if t.kind == OP and not isinstance(t, SqlTok):
                if t.text in ("*", "/", "%", "+", "-", "&", "|", "^", "~", "."):
                    j -= 1
                    continue
                break
            if t.kind == IDENT and t.upper in BOUNDARY_WORDS:
                break
            j -= 1
        return j + 1

    def _scan_right(self, toks, i):
        n = len(toks)
        j = i + 1
        while j < n and toks[j].kind == OP and toks[j].text in ("-", "+", "~") and not isinstance(toks[j], SqlTok):
            j += 1
        while True:
            if j >= n:
                return None
            t = toks[j]
            if t.is_op("("):
                j = _group_end(toks, j)
            elif t.is_kw("CASE"):
                j = _matching(toks, j, 1, lambda t: t.is_kw("CASE"), lambda t: t.is_kw("END")) + 1
            elif t.kind == IDENT and t.upper not in BOUNDARY_WORDS:
                j += 1
                if j < n and toks[j].is_op("("):
                    j = _group_end(toks, j)
            elif isinstance(t, SqlTok) or t.kind in (STR, NUM, VAR, HEX, QIDENT):
                j += 1
            elif t.is_kw("NULL"):
                j += 1
            else:
                return None
            if j < n and toks[j].kind == OP and toks[j].text in ("*", "/", "%") and not isinstance(toks[j], SqlTok):
                j += 1
                while j < n and toks[j].kind == OP and toks[j].text in ("-", "+") and not isinstance(toks[j],
                                                                                                   SqlTok):
                    j += 1
                continue
            return j

    # ------------------------------------------------------------ emission

    def param(self, value):
        return self.literal(value)

    def literal(self, value):
        if value is None:
            return "NULL"
        if isinstance(value, bool):
            return "1" if value else "0"
        if isinstance(value, int):
            return repr(value)
        if isinstance(value, float):
            return repr(value) if value == value and abs(value) != float("inf") else "NULL"
        if isinstance(value, (bytes, bytearray)):
            return "X'%s'" % bytes(value).hex()
        return sql_literal(str(value))

    def emit(self, tokens):
        toks = self.rewrite_plus(tokens)
        out = []
        limit = None
        i = 0
        n = len(toks)
        while i < n:
            t = toks[i]
            nxt = toks[i + 1] if i + 1 < n else None
            if isinstance(t, SqlTok) or isinstance(t, NameTok):
                out.append(t.text)
                if isinstance(t, NameTok) and getattr(t, "is_object", False) and nxt is not None:
                    k = self._skip_hints(toks, i + 1)
                    if k != i + 1:
                        i = k
                        continue
            elif t.kind == STR:
                out.append(sql_literal(t.value))
            elif t.kind == NUM:
                out.append(t.text)
            elif t.kind == HEX:
                digits = t.text[2:]
                if len(digits) % 2:
                    digits = "0" + digits
                out.append("X'%s'" % digits)
            elif t.kind == VAR:
                if t.text.startswith("@@"):
                    out.append(self.literal(self.ctx.global_value(t.text.upper(), t.line)))
                else:
                    v = self.ctx.variable(t.text)
                    if v is None:
                        raise SqlError(137, 'Must declare the scalar variable "%s".' % t.text, 15, 2, t.line)
                    out.append(self.param(v[1]))
            elif t.kind == QIDENT:
                out.append(q(t.value))
            elif t.kind == IDENT:
                u = t.upper
                if u == "OFFSET" and out:
                    r = self._find_word(toks, i + 1, ("ROW", "ROWS"))
                    if r is not None:
                        offset = self.emit(toks[i + 1:r])
                        j = r + 1
                        count = "-1"
                        if j + 1 < n and toks[j].is_kw("FETCH") and toks[j + 1].is_kw("NEXT", "FIRST"):
                            r2 = self._find_word(toks, j + 2, ("ROW", "ROWS"))
                            if r2 is None:
                                raise syntax_error(toks[-1].text, t.line)
                            count = self.emit(toks[j + 2:r2])
                            j = r2 + 1
                            if j < n and toks[j].is_kw("ONLY"):
                                j += 1
                        out.append("LIMIT %s OFFSET %s" % (count, offset))
                        i = j
                        continue
                if u == "TOP" and out and out[-1].upper() in ("SELECT", "DISTINCT", "ALL"):
                    i, limit = self._top(toks, i + 1)
                    continue
                if nxt is not None and nxt.is_op("("):
                    end = _group_end(toks, i + 1)
                    out.append(self.function(t, toks[i + 2:end - 1]))
                    i = end
                    continue
                if u in NO_PAREN_FUNCTIONS:
                    out.append(NO_PAREN_FUNCTIONS[u])
                elif u in SQLITE_ONLY_KEYWORDS:
                    out.append(q(t.text))
                elif t.text.startswith("#"):
                    out.append(q(t.text))
                else:
                    out.append(t.text)
            elif t.kind == OP:
                if t.text == "(":
                    end = _group_end(toks, i)
                    inner = toks[i + 1:end - 1]
                    if self._is_hint_group(inner) and out and i > 0 and (toks[i - 1].is_name):
                        i = end
                        continue
                    out.append("(" + self.emit(inner) + ")")
                    i = end
                    continue
                if t.text == "!<":
                    out.append(">=")
                elif t.text == "!>":
                    out.append("<=")
                elif t.text == "=" and nxt is not None and nxt.is_op("*"):
                    raise syntax_error("*", t.line)
                else:
                    out.append(t.text)
            else:
                out.append(t.text)
            i += 1
        text = " ".join(out)
        if limit is not None:
            text += " LIMIT " + limit
        return text

    @staticmethod
    def _find_word(toks, i, words):
        depth = 0
        while i < len(toks):
            t = toks[i]
            if t.is_op("("):
                depth += 1
            elif t.is_op(")"):
                depth -= 1
                if depth < 0:
                    return None
            elif depth == 0 and t.kind == IDENT and t.upper in words:
                return i
            i += 1
        return None

    @staticmethod
    def _is_hint_group(inner):
        return bool(inner) and all(t.is_op(",") or (t.kind == IDENT and t.upper in TABLE_HINTS) for t in inner)

    def _skip_hints(self, toks, k):
        """After a table name: skips WITH (NOLOCK) and similar table hints."""
        if k < len(toks) and toks[k].is_kw("WITH") and k + 1 < len(toks) and toks[k + 1].is_op("("):
            end = _group_end(toks, k + 1)
            inner = toks[k + 2:end - 1]
            if all(t.kind != STR for t in inner) and inner and inner[0].kind == IDENT \
                    and inner[0].upper in TABLE_HINTS:
                return end
        return k

    def _top(self, toks, i):
        if i < len(toks) and toks[i].is_op("("):
            end = _group_end(toks, i)
            limit = "(" + self.emit(toks[i + 1:end - 1]) + ")"
            i = end
        elif i < len(toks) and toks[i].kind in (NUM, VAR):
            limit = self.emit([toks[i]])
            i += 1
        else:
            raise syntax_error(toks[i].text if i < len(toks) else "TOP", toks[i - 1].line)
        if i < len(toks) and toks[i].is_kw("PERCENT"):
            i += 1
            limit = None if limit in ("100", "(100)") else limit
        if i + 1 < len(toks) and toks[i].is_kw("WITH") and toks[i + 1].is_kw("TIES"):
            i += 2
        return i, limit

    def function(self, name_tok, arg_tokens):
        u = name_tok.upper if name_tok.kind == IDENT else name_tok.value.upper()
        args = _split_commas(arg_tokens) if arg_tokens else []
        if isinstance(name_tok, UdfTok):
            return "standin_udf(%s)" % ", ".join([sql_literal(name_tok.udf_name)] + [self.emit(a) for a in args])
        if u in ("CAST", "TRY_CAST"):
            a = arg_tokens
            for k in range(len(a) - 1, -1, -1):
                if a[k].is_kw("AS"):
                    ct, end = parse_type(a, k + 1, for_cast=True)
                    if end != len(a):
                        raise syntax_error(a[end].text, a[end].line)
                    return "standin_convert(%s, %s, NULL, %d)" % (sql_literal(self.type_text(ct)), self.emit(a[:k]),
                                                                   1 if u == "TRY_CAST" else 0)
            raise syntax_error(")", name_tok.line)
        if u in ("CONVERT", "TRY_CONVERT"):
            if len(args) < 2:
                raise SqlError(174, "The convert function requires 2 argument(s).", 15, 1, name_tok.line)
            ct, end = parse_type(args[0], 0, for_cast=True)
            style = self.emit(args[2]) if len(args) > 2 else "NULL"
            return "standin_convert(%s, %s, %s, %d)" % (sql_literal(self.type_text(ct)), self.emit(args[1]), style,
                                                         1 if u == "TRY_CONVERT" else 0)
        if u in ("DATEADD", "DATEDIFF", "DATEPART", "DATENAME", "DATEDIFF_BIG"):
            if not args or len(args[0]) != 1 or args[0][0].kind not in (IDENT, QIDENT, STR) \
                    or args[0][0].value.upper() not in DATE_PARTS:
                raise SqlError(155, "'%s' is not a recognized %s option." % (
                    args[0][0].text if args and args[0] else "", u.lower()), 15, 1, name_tok.line)
            rest = ", ".join(self.emit(a) for a in args[1:])
            return "standin_%s(%s, %s)" % (u.lower(), sql_literal(args[0][0].value.lower()), rest)
        if u == "COUNT" and len(args) == 1 and len(args[0]) == 1 and args[0][0].is_op("*"):
            return "count(*)"
        if u == "COUNT" and args and args[0] and args[0][0].is_kw("DISTINCT"):
            return "count(DISTINCT %s)" % self.emit(args[0][1:])
        if u == "IIF":
            return "iif(%s)" % ", ".join(self.emit(a) for a in args)
        if u in ("EXISTS", "IN", "VALUES", "OVER", "AS", "ON", "AND", "OR", "NOT", "WHERE", "SELECT", "FROM",
                 "JOIN", "KEY", "CHECK", "REFERENCES", "UNIQUE", "DEFAULT", "INTO", "TABLE", "WHEN", "THEN",
                 "ELSE", "SET", "IS", "LIKE", "BETWEEN", "UNION", "ALL", "ANY", "SOME", "HAVING", "BY",
                 "INSERT", "UPDATE", "DELETE", "OUTPUT", "WITH", "INDEX", "USING", "CASE", "END", "PARTITION"):
            return "%s (%s)" % (name_tok.text, self.emit(arg_tokens))
        if name_tok.kind == IDENT and name_tok.text.startswith("#"):
            return "%s (%s)" % (q(name_tok.text), self.emit(arg_tokens))
        target = RENAMED_FUNCTIONS.get(u)
        if target is None:
            target = name_tok.text if name_tok.kind == IDENT else q(name_tok.value)
        if u == "ROW_NUMBER" or u in ("RANK", "DENSE_RANK", "NTILE", "LAG", "LEAD"):
            target = name_tok.text.lower()
        inner = ", ".join(self.emit(a) for a in args) if arg_tokens else ""
        if u in ("SUM", "AVG", "MIN", "MAX", "COUNT") and arg_tokens and arg_tokens[0].is_kw("DISTINCT"):
            inner = "DISTINCT " + self.emit(arg_tokens[1:])
        return "%s(%s)" % (target, inner)

    @staticmethod
    def type_text(ct):
        if ct.name in ("decimal", "numeric"):
            return "%s(%d,%d)" % (ct.name, ct.precision, ct.scale)
        if ct.length is not None:
            return "%s(%d)" % (ct.name, ct.length)
        return ct.name

    # ------------------------------------------------------------ statements

    def translate(self, tokens):
        """Any statement: names, functions, TOP and '+' (no special handling of the select list)."""
        toks = self.collapse_names(tokens)
        self.note_tables(toks)
        return self.emit(toks)

    def prepare(self, tokens):
        toks = self.collapse_names(tokens)
        self.note_tables(toks)
        return toks

    def select(self, tokens):
        """A SELECT (or WITH ... SELECT): also finds the outermost select list, names unnamed columns and infers
        their types."""
        toks = self.prepare(tokens)
        tr = Translation()
        start = None
        i = 0
        depth = 0
        while i < len(toks):
            t = toks[i]
            if t.is_op("("):
                depth += 1
            elif t.is_op(")"):
                depth -= 1
            elif depth == 0 and t.is_kw("SELECT"):
                start = i
                break
            i += 1
        if start is None:
            tr.sql = self.emit(toks)
            return tr
        j = start + 1
        head = [toks[start]]
        if j < len(toks) and toks[j].is_kw("DISTINCT", "ALL"):
            head.append(toks[j])
            j += 1
        limit = None
        if j < len(toks) and toks[j].is_kw("TOP"):
            j, limit = self._top(toks, j + 1)
        k = j
        depth = 0
        case_depth = 0
        while k < len(toks):
            t = toks[k]
            if t.is_op("("):
                depth += 1
            elif t.is_op(")"):
                depth -= 1
            elif depth == 0 and t.is_kw("CASE"):
                case_depth += 1
            elif depth == 0 and t.is_kw("END") and case_depth:
                case_depth -= 1
            elif depth == 0 and case_depth == 0 and t.kind == IDENT and t.upper in (
                    "FROM", "INTO", "WHERE", "GROUP", "ORDER", "UNION", "EXCEPT", "INTERSECT", "HAVING", "OPTION",
                    "FOR"):
                break
            k += 1
        list_tokens = toks[j:k]
        if not list_tokens:
            raise syntax_error(toks[j].text if j < len(toks) else toks[-1].text, toks[-1].line)
        items = []
        for raw in _split_commas(list_tokens):
            if not raw:
                raise syntax_error(",", toks[start].line)
            items.append(self._select_item(raw))
        tr.items = items
        texts = []
        for n, item in enumerate(items):
            if item.star:
                texts.append(self.emit(item.tokens))
                continue
            item.type = self.infer([t for t in item.tokens])
            sql = self.emit(item.tokens)
            if item.assign is not None:
                tr.assignments = True
                item.marker = "__standin_col_%d" % n
                texts.append("%s AS %s" % (sql, q(item.marker)))
            elif item.alias is not None:
                item.marker = item.alias
                texts.append("%s AS %s" % (sql, q(item.alias)))
            elif len(item.tokens) == 1 and item.tokens[0].is_name and not (
                    item.tokens[0].kind == IDENT and item.tokens[0].upper in ("NULL", *NO_PAREN_FUNCTIONS)):
                item.is_column = True
                item.marker = item.tokens[0].value
                texts.append("%s AS %s" % (sql, q(item.marker)))
            else:
                item.marker = "__standin_expr_%d" % n
                texts.append("%s AS %s" % (sql, q(item.marker)))
            tr.markers[item.marker.lower()] = item
        rest = self.emit(toks[k:]) if k < len(toks) else ""
        prefix = self.emit(toks[:start]) + " " if start > 0 else ""
        tr.sql = prefix + " ".join(x.text for x in head) + " " + ", ".join(texts) + (" " + rest if rest else "")
        if limit is not None:
            tr.sql += " LIMIT " + limit
        return tr

    def _select_item(self, raw):
        if len(raw) == 1 and raw[0].is_op("*"):
            return SelectItem(raw, star=True)
        if len(raw) >= 2 and raw[-1].is_op("*") and raw[-2].is_op("."):
            return SelectItem(raw, star=True)
        if len(raw) == 1 and isinstance(raw[0], NameTok) and raw[0].text.endswith(".*"):
            return SelectItem(raw, star=True)
        if len(raw) >= 3 and raw[0].kind == VAR and not raw[0].text.startswith("@@") and raw[1].is_op("="):
            return SelectItem(raw[2:], assign=raw[0].text)
        if len(raw) >= 3 and (raw[0].is_name or raw[0].kind == STR) and raw[1].is_op("=") \
                and not isinstance(raw[0], NameTok):
            return SelectItem(raw[2:], alias=raw[0].value)
        if len(raw) >= 3 and raw[-2].is_kw("AS") and (raw[-1].is_name or raw[-1].kind == STR):
            return SelectItem(raw[:-2], alias=raw[-1].value)
        if len(raw) >= 2 and (raw[-1].kind in (QIDENT, STR) or (raw[-1].kind == IDENT and raw[-1].upper not in (
                "END", "NULL") and raw[-1].upper not in ALIAS_STOP)) and not isinstance(raw[-1], NameTok) \
                and not raw[-2].is_op(".") and not (raw[-2].kind == OP and raw[-2].text not in (")",)) \
                and not (raw[-2].kind == IDENT and raw[-2].upper in ("CASE", "WHEN", "THEN", "ELSE", "AND",
                                                                      "OR", "NOT", "IS", "LIKE", "IN")):
            return SelectItem(raw[:-1], alias=raw[-1].value)
        return SelectItem(raw)

