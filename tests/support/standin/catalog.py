"""Declared SQL Server column types, table definitions kept beside the SQLite tables, and type inference."""

import json
import re

from .tds import ColumnType
from .tsql import IDENT, NUM, OP, QIDENT, STR, VAR, SqlError, split_commas, syntax_error

TYPE_SYNONYMS = {
    "integer": "int", "dec": "decimal", "double": "float", "sysname": "nvarchar", "rowversion": "binary",
    "timestamp": "binary", "datetime2": "datetime", "datetimeoffset": "datetime", "xml": "nvarchar",
    "hierarchyid": "varbinary", "sql_variant": "nvarchar", "geography": "varbinary", "geometry": "varbinary",
}

KNOWN_TYPES = {"int", "bigint", "smallint", "tinyint", "bit", "float", "real", "money", "smallmoney", "decimal",
               "numeric", "datetime", "smalldatetime", "date", "time", "varchar", "char", "nvarchar", "nchar",
               "text", "ntext", "varbinary", "binary", "image", "uniqueidentifier"}

NUMERIC_TYPES = {"int", "bigint", "smallint", "tinyint", "bit", "float", "real", "money", "smallmoney", "decimal",
                 "numeric"}
TEXT_TYPES = {"varchar", "char", "nvarchar", "nchar", "text", "ntext"}

# SQL Server's data type precedence, highest first (only the types kept here).
PRECEDENCE = ["datetime", "smalldatetime", "date", "time", "float", "real", "decimal", "numeric", "money",
              "smallmoney", "bigint", "int", "smallint", "tinyint", "bit", "ntext", "text", "image",
              "uniqueidentifier", "nvarchar", "nchar", "varchar", "char", "varbinary", "binary"]


def type_class(ct):
    if ct is None:
        return None
    if ct.name in NUMERIC_TYPES:
        return "num"
    if ct.name in TEXT_TYPES or ct.name == "uniqueidentifier":
        return "str"
    if ct.name in ("datetime", "smalldatetime", "date", "time"):
        return "date"
    return "bin"


def parse_type(tokens, i, for_cast=False):
    """Reads a type name with its arguments at tokens[i]; returns (ColumnType, next index)."""
    if i >= len(tokens) or not tokens[i].is_name:
        raise syntax_error(tokens[i].text if i < len(tokens) else "", tokens[-1].line if tokens else 1)
    name = tokens[i].value.lower()
    i += 1
    if name == "dbo" and i + 1 < len(tokens) and tokens[i].is_op("."):
        return parse_type(tokens, i + 1, for_cast)
    if name == "double" and i < len(tokens) and tokens[i].is_kw("PRECISION"):
        i += 1
    if name in ("character", "char", "national") and i < len(tokens) and tokens[i].is_kw("VARYING", "CHARACTER",
                                                                                          "CHAR"):
        national = name == "national"
        while i < len(tokens) and tokens[i].is_kw("VARYING", "CHARACTER", "CHAR"):
            if tokens[i].upper == "VARYING":
                name = "nvarchar" if national else "varchar"
            i += 1
        if name in ("character", "national"):
            name = "nchar" if national else "char"
    if name == "character":
        name = "char"
    original = name
    name = TYPE_SYNONYMS.get(name, name)
    if name not in KNOWN_TYPES:
        raise SqlError(2715, "Column, parameter, or variable #1: Cannot find data type %s." % tokens[i - 1].value,
                       16, 6, tokens[i - 1].line)
    args = []
    if i < len(tokens) and tokens[i].is_op("("):
        i += 1
        while i < len(tokens) and not tokens[i].is_op(")"):
            t = tokens[i]
            if t.kind == NUM:
                args.append(int(float(t.text)))
            elif t.is_kw("MAX"):
                args.append(-1)
            elif not t.is_op(","):
                raise syntax_error(t.text, t.line)
            i += 1
        if i >= len(tokens):
            raise syntax_error(tokens[-1].text, tokens[-1].line)
        i += 1
    ct = ColumnType(name)
    if original == "sysname":
        ct.length = 128
    elif original in ("xml", "sql_variant") or name in ("text", "ntext", "image"):
        ct.length = -1
    elif original in ("rowversion", "timestamp"):
        ct.length = 8
    if name in ("varchar", "char", "nvarchar", "nchar", "varbinary", "binary"):
        if args:
            ct.length = args[0]
        elif ct.length is None:
            ct.length = 30 if for_cast else 1
        if ct.length == 0 or ct.length < -1:
            raise SqlError(1001, "Line 1: Length or precision 0 is invalid.", 15, 1, tokens[0].line)
    elif name in ("decimal", "numeric"):
        ct.precision = args[0] if args else 18
        ct.scale = args[1] if len(args) > 1 else 0
        if not 1 <= ct.precision <= 38 or not 0 <= ct.scale <= ct.precision:
            raise SqlError(2750, "Column or parameter #1: Specified column precision %d is greater than the "
                                 "maximum precision of 38." % ct.precision, 16, 1, tokens[0].line)
    elif name == "float" and args and args[0] <= 24:
        ct.name = "real"
    return ct, i


def decl_of(ct):
    """The SQLite declared type that carries a SQL Server type (and gives SQLite the right affinity)."""
    n = ct.name.upper()
    if ct.identity:
        seed, incr = ct.identity
        return "%s IDENTITY(%d,%d)" % (n, seed, incr)
    if ct.name in ("money", "smallmoney"):
        return n + " REAL"
    if ct.name in ("decimal", "numeric"):
        return "%s REAL(%d,%d)" % (n, ct.precision or 18, ct.scale or 0)
    if ct.name in ("varchar", "char", "nvarchar", "nchar", "varbinary", "binary"):
        return "%s(%d)" % (n, ct.length if ct.length is not None else 1)
    if ct.name == "uniqueidentifier":
        return "UNIQUEIDENTIFIER TEXT"
    if ct.name in ("text", "ntext"):
        return n
    return n


_DECL = re.compile(r"^([A-Z]+)(?: (IDENTITY|REAL|TEXT))?(?:\((-?\d+)(?:,(-?\d+))?\))?$")


def type_of_decl(decl):
    """Back from a declared type to the SQL Server type; None when it is not one of ours."""
    if not decl:
        return None
    m = _DECL.match(decl.strip().upper())
    if not m:
        return None
    name = m.group(1).lower()
    if name not in KNOWN_TYPES:
        return None
    ct = ColumnType(name)
    a = int(m.group(3)) if m.group(3) is not None else None
    b = int(m.group(4)) if m.group(4) is not None else None
    if m.group(2) == "IDENTITY":
        ct.identity = (a if a is not None else 1, b if b is not None else 1)
        ct.nullable = False
    elif name in ("decimal", "numeric"):
        ct.precision = a if a is not None else 18
        ct.scale = b if b is not None else 0
    elif name in ("varchar", "char", "nvarchar", "nchar", "varbinary", "binary"):
        ct.length = a if a is not None else 1
    elif name in ("text", "ntext", "image"):
        ct.length = -1
    return ct


def copy_type(ct):
    c = ColumnType(ct.name, ct.length, ct.precision, ct.scale, ct.identity, ct.nullable, ct.computed)
    return c


# ---------------------------------------------------------------- table definitions

class ColumnDef:
    def __init__(self, name, ctype, notnull=False, default=None, computed=None, computed_tsql=None,
                 collate_nocase=True, checks=None):
        self.name = name
        self.type = ctype  # ColumnType (identity inside)
        self.notnull = notnull
        self.default = default  # SQLite expression text
        self.computed = computed  # SQLite expression text of a computed column
        self.computed_tsql = computed_tsql  # the expression as it was given (for dependency checks)
        self.collate_nocase = collate_nocase
        self.checks = checks or []  # [(name, sqlite expression)]
        self.default_name = None

    def to_json(self):
        return {"name": self.name, "decl": decl_of(self.type), "notnull": self.notnull, "default": self.default,
                "default_name": self.default_name, "computed": self.computed,
                "computed_tsql": self.computed_tsql, "nocase": self.collate_nocase, "checks": self.checks}

    @staticmethod
    def from_json(d):
        c = ColumnDef(d["name"], type_of_decl(d["decl"]), d["notnull"], d.get("default"), d.get("computed"),
                      d.get("computed_tsql"), d.get("nocase", True), [tuple(x) for x in d.get("checks", [])])
        c.default_name = d.get("default_name")
        if c.computed:
            c.type.computed = True
        return c


class Constraint:
    def __init__(self, name, kind, columns=None, sql=None):
        self.name = name
        self.kind = kind  # PRIMARY KEY, UNIQUE, CHECK, FOREIGN KEY
        self.columns = columns or []
        self.sql = sql  # the SQLite text after the kind (CHECK and FOREIGN KEY)

    def to_json(self):
        return {"name": self.name, "kind": self.kind, "columns": self.columns, "sql": self.sql}

    @staticmethod
    def from_json(d):
        return Constraint(d["name"], d["kind"], d.get("columns"), d.get("sql"))


def q(name):
    return '"' + name.replace('"', '""') + '"'


def sql_literal(text):
    return "'" + text.replace("'", "''") + "'"


class TableDef:
    def __init__(self, name, columns=None, constraints=None, indexes=None):
        self.name = name
        self.columns = columns or []
        self.constraints = constraints or []
        self.indexes = indexes or []  # [(name, unique, [columns])]

    def column(self, name):
        low = name.lower()
        for c in self.columns:
            if c.name.lower() == low:
                return c
        return None

    def identity_column(self):
        for c in self.columns:
            if c.type.identity:
                return c
        return None

    def primary_key(self):
        for k in self.constraints:
            if k.kind == "PRIMARY KEY":
                return k
        return None

    def to_json(self):
        return json.dumps({"name": self.name, "columns": [c.to_json() for c in self.columns],
                           "constraints": [k.to_json() for k in self.constraints],
                           "indexes": [list(x) for x in self.indexes]})

    @staticmethod
    def from_json(text):
        d = json.loads(text)
        return TableDef(d["name"], [ColumnDef.from_json(c) for c in d["columns"]],
                        [Constraint.from_json(k) for k in d["constraints"]],
                        [tuple(x) for x in d.get("indexes", [])])

    def ddl(self, sqlite_name, schema=None):
        parts = []
        for c in self.columns:
            if c.computed is not None:
                parts.append("%s %s GENERATED ALWAYS AS (%s) VIRTUAL" % (q(c.name), decl_of(c.type), c.computed))
                continue
            s = "%s %s" % (q(c.name), decl_of(c.type))
            if c.notnull and not c.type.identity:
                s += " NOT NULL"
            if c.default is not None:
                s += " DEFAULT (%s)" % c.default
            if c.type.name in TEXT_TYPES or c.type.name == "uniqueidentifier":
                s += " COLLATE NOCASE"
            ln = c.type.length
            if c.type.name in ("varchar", "nvarchar", "char", "nchar", "varbinary", "binary") and ln and ln > 0:
                s += " CONSTRAINT %s CHECK (length(%s) <= %d)" % (q("_standin_len_" + c.name), q(c.name), ln)
            for name, expr in c.checks:
                s += " CONSTRAINT %s CHECK (%s)" % (q(name), expr)
            parts.append(s)
        for k in self.constraints:
            if k.kind in ("PRIMARY KEY", "UNIQUE"):
                parts.append("CONSTRAINT %s %s (%s)" % (q(k.name), k.kind, ", ".join(q(c) for c in k.columns)))
            elif k.kind == "CHECK":
                parts.append("CONSTRAINT %s CHECK (%s)" % (q(k.name), k.sql))
        prefix = (q(schema) + ".") if schema else ""
        return "CREATE TABLE %s%s (\n  %s\n)" % (prefix, q(sqlite_name), ",\n  ".join(parts))


# ---------------------------------------------------------------- type inference

FUNCTION_TYPES = {
    "GETDATE": ColumnType("datetime"), "SYSDATETIME": ColumnType("datetime"), "GETUTCDATE": ColumnType("datetime"),
    "SYSUTCDATETIME": ColumnType("datetime"), "CURRENT_TIMESTAMP": ColumnType("datetime"),
    "DATEADD": ColumnType("datetime"),
    "DB_NAME": ColumnType("nvarchar", 128), "USER_NAME": ColumnType("nvarchar", 128),
    "SUSER_NAME": ColumnType("nvarchar", 128), "SUSER_SNAME": ColumnType("nvarchar", 128),
    "OBJECT_NAME": ColumnType("nvarchar", 128), "HOST_NAME": ColumnType("nvarchar", 128),
    "APP_NAME": ColumnType("nvarchar", 128), "CURRENT_USER": ColumnType("nvarchar", 128),
    "SYSTEM_USER": ColumnType("nvarchar", 128), "SESSION_USER": ColumnType("nvarchar", 128),
    "NEWID": ColumnType("uniqueidentifier"), "SERVERPROPERTY": ColumnType("nvarchar", 128),
    "COUNT": ColumnType("int"), "LEN": ColumnType("int"), "DATALENGTH": ColumnType("int"),
    "CHARINDEX": ColumnType("int"), "PATINDEX": ColumnType("int"), "DB_ID": ColumnType("smallint"),
    "OBJECT_ID": ColumnType("int"), "YEAR": ColumnType("int"), "MONTH": ColumnType("int"),
    "DAY": ColumnType("int"), "DATEPART": ColumnType("int"), "DATEDIFF": ColumnType("int"),
    "COUNT_BIG": ColumnType("bigint"), "COL_LENGTH": ColumnType("smallint"),
    "SCOPE_IDENTITY": ColumnType("numeric", precision=38, scale=0),
    "IDENT_CURRENT": ColumnType("numeric", precision=38, scale=0), "ISNUMERIC": ColumnType("int"),
    "RAND": ColumnType("float"), "PI": ColumnType("float"), "SQRT": ColumnType("float"),
    "LOG": ColumnType("float"), "EXP": ColumnType("float"), "POWER": None, "STR": ColumnType("varchar", 10),
    "SPACE": ColumnType("varchar", 8000), "CONCAT": ColumnType("nvarchar", 4000),
}

GLOBAL_TYPES = {
    "@@VERSION": ColumnType("nvarchar", 300), "@@SERVERNAME": ColumnType("nvarchar", 128),
    "@@SERVICENAME": ColumnType("nvarchar", 128), "@@LANGUAGE": ColumnType("nvarchar", 128),
    "@@SPID": ColumnType("smallint"), "@@TRANCOUNT": ColumnType("int"), "@@ROWCOUNT": ColumnType("int"),
    "@@ERROR": ColumnType("int"), "@@IDENTITY": ColumnType("numeric", precision=38, scale=0),
    "@@MAX_PRECISION": ColumnType("tinyint"), "@@OPTIONS": ColumnType("int"), "@@TEXTSIZE": ColumnType("int"),
    "@@DATEFIRST": ColumnType("tinyint"), "@@LANGID": ColumnType("smallint"), "@@LOCK_TIMEOUT": ColumnType("int"),
    "@@MAX_CONNECTIONS": ColumnType("int"), "@@MICROSOFTVERSION": ColumnType("int"),
    "@@NESTLEVEL": ColumnType("int"), "@@DBTS": ColumnType("varbinary", 8),
}

SAME_AS_FIRST_ARG = {"ISNULL", "COALESCE", "NULLIF", "MAX", "MIN", "ABS", "ROUND", "FLOOR", "CEILING", "SUM",
                     "UPPER", "LOWER", "LTRIM", "RTRIM", "TRIM", "REPLACE", "SUBSTRING", "LEFT", "RIGHT",
                     "REVERSE", "STUFF", "REPLICATE", "SIGN", "POWER", "AVG", "IIF_"}


def _literal_type(tok):
    if tok.kind == STR:
        n = max(len(tok.value), 1)
        return ColumnType("nvarchar" if tok.unicode else "varchar", n)
    if tok.kind == NUM:
        t = tok.text
        if "e" in t.lower():
            return ColumnType("float")
        if "." in t:
            whole, frac = t.split(".", 1)
            p = max(len(whole.lstrip("0")) + len(frac), 1)
            return ColumnType("numeric", precision=max(p, len(frac)), scale=len(frac))
        v = int(t)
        if v <= 2147483647:
            return ColumnType("int")
        if v <= 9223372036854775807:
            return ColumnType("bigint")
        return ColumnType("numeric", precision=38, scale=0)
    return None


# The precision and scale an operand of a decimal operation counts with.
DECIMAL_FORMS = {"bit": (1, 0), "tinyint": (3, 0), "smallint": (5, 0), "int": (10, 0), "bigint": (19, 0),
                 "smallmoney": (10, 4), "money": (19, 4)}


def _as_decimal(ct):
    if ct.name in ("decimal", "numeric"):
        return ct.precision or 18, ct.scale or 0
    return DECIMAL_FORMS.get(ct.name, (None, None))


def decimal_result(p1, s1, p2, s2, op):
    """SQL Server's precision and scale of e1 op e2 for decimal(p1,s1) and decimal(p2,s2), reduced to at most 38
    digits as SQL Server reduces them (the integral part is kept, the scale gives way, but not below 6)."""
    if op in ("+", "-"):
        scale = max(s1, s2)
        integral = max(p1 - s1, p2 - s2)
        precision = integral + scale + 1
        if precision > 38:
            precision = 38
            scale = max(min(scale, 38 - integral), 0)
        return precision, scale
    if op == "*":
        precision, scale = p1 + p2 + 1, s1 + s2
    elif op == "/":
        scale = max(6, s1 + p2 + 1)
        precision = p1 - s1 + s2 + scale
    elif op == "%":
        return min(38, min(p1 - s1, p2 - s2) + max(s1, s2)), max(s1, s2)
    else:
        return 38, max(s1, s2)
    if precision > 38:
        integral = precision - scale
        if integral < 32:
            scale = min(scale, 38 - integral)
        elif scale > 6:
            scale = 6
        precision = 38
    return precision, scale


def combine(a, b, op):
    """The result type of a binary arithmetic or concatenation between types a and b."""
    if a is None or b is None:
        return None
    if op == "+" and type_class(a) == "str" and type_class(b) == "str":
        unicode = a.is_unicode or b.is_unicode
        if a.length == -1 or b.length == -1:
            return ColumnType("nvarchar" if unicode else "varchar", -1)
        n = (a.length or 1) + (b.length or 1)
        cap = 4000 if unicode else 8000
        return ColumnType("nvarchar" if unicode else "varchar", n if n <= cap else -1)
    try:
        ia = PRECEDENCE.index(a.name)
        ib = PRECEDENCE.index(b.name)
    except ValueError:
        return None
    winner = a if ia <= ib else b
    if type_class(winner) == "str":
        return None
    if winner.name in ("decimal", "numeric"):
        pa, sa = _as_decimal(a)
        pb, sb = _as_decimal(b)
        if pa is None or pb is None:
            return ColumnType(winner.name, precision=38, scale=max(sa or 0, sb or 0))
        precision, scale = decimal_result(pa, sa, pb, sb, op)
        return ColumnType(winner.name, precision=precision, scale=scale)
    if winner.name in ("bit", "tinyint", "smallint"):
        return ColumnType("int")
    return copy_type(winner)


def choose(a, b):
    """The result type of CASE, ISNULL and COALESCE over results of types a and b."""
    if a is None:
        return b
    if b is None:
        return a
    if type_class(a) == "str" and type_class(b) == "str":
        unicode = a.is_unicode or b.is_unicode
        if a.length == -1 or b.length == -1:
            n = -1
        else:
            n = max(a.length or 1, b.length or 1)
        return ColumnType("nvarchar" if unicode else "varchar", n)
    try:
        winner = a if PRECEDENCE.index(a.name) <= PRECEDENCE.index(b.name) else b
    except ValueError:
        return None
    if winner.name in ("decimal", "numeric"):
        scales = [t.scale or 0 for t in (a, b) if t.name in ("decimal", "numeric")]
        return ColumnType(winner.name, precision=38, scale=max(scales))
    return copy_type(winner)


class _Infer:
    def __init__(self, tokens, lookup, variables, functions=lambda name: None):
        self.t = tokens
        self.i = 0
        self.lookup = lookup  # function(list of name parts) -> ColumnType or None
        self.variables = variables  # function(name) -> ColumnType or None
        self.functions = functions  # function(user function name) -> its return type or None

    def peek(self):
        return self.t[self.i] if self.i < len(self.t) else None

    def run(self):
        r = self.expr()
        if self.i != len(self.t):
            return None
        return r

    def expr(self):
        left = self.term()
        while True:
            tok = self.peek()
            if tok is not None and tok.kind == OP and tok.text in ("+", "-", "&", "|", "^"):
                self.i += 1
                right = self.term()
                left = combine(left, right, tok.text)
            else:
                return left

    def term(self):
        left = self.unary()
        while True:
            tok = self.peek()
            if tok is not None and tok.kind == OP and tok.text in ("*", "/", "%"):
                self.i += 1
                right = self.unary()
                left = combine(left, right, tok.text)
            else:
                return left

    def unary(self):
        tok = self.peek()
        if tok is not None and tok.kind == OP and tok.text in ("-", "+", "~"):
            self.i += 1
            return self.unary()
        return self.primary()

    def skip_group(self):
        depth = 0
        while self.i < len(self.t):
            tok = self.t[self.i]
            self.i += 1
            if tok.is_op("("):
                depth += 1
            elif tok.is_op(")"):
                depth -= 1
                if depth == 0:
                    return
        self.i = len(self.t) + 1

    def args(self):
        """Argument token lists of a call whose '(' is at self.i."""
        start = self.i
        self.skip_group()
        inner = self.t[start + 1:self.i - 1]
        return split_commas(inner) if inner else []

    def sub(self, tokens):
        return _Infer(tokens, self.lookup, self.variables, self.functions).run()

    def primary(self):
        tok = self.peek()
        if tok is None:
            return None
        if tok.kind in (STR, NUM):
            self.i += 1
            return _literal_type(tok)
        if tok.kind == VAR:
            self.i += 1
            if tok.text.startswith("@@"):
                return GLOBAL_TYPES.get(tok.text.upper())
            return self.variables(tok.text)
        if tok.is_op("("):
            nxt = self.t[self.i + 1] if self.i + 1 < len(self.t) else None
            if nxt is not None and nxt.is_kw("SELECT"):
                self.skip_group()
                return None
            args = self.args()
            return self.sub(args[0]) if len(args) == 1 else None
        if tok.is_kw("NULL"):
            self.i += 1
            return None
        if tok.is_kw("CASE"):
            depth = 0
            results = []
            while self.i < len(self.t):
                t = self.t[self.i]
                self.i += 1
                if t.is_kw("CASE"):
                    depth += 1
                elif t.is_kw("END"):
                    depth -= 1
                    if depth == 0:
                        break
                elif depth == 1 and t.is_kw("THEN", "ELSE"):
                    j = self.i
                    d2 = 0
                    while j < len(self.t):
                        u = self.t[j]
                        if u.is_op("(") or u.is_kw("CASE"):
                            d2 += 1
                        elif u.is_op(")") or (u.is_kw("END") and d2 > 0):
                            d2 -= 1
                        elif d2 == 0 and u.is_kw("WHEN", "ELSE", "END"):
                            break
                        j += 1
                    results.append(self.sub(self.t[self.i:j]))
            best = None
            for r in results:
                best = choose(best, r)
            return best
        if getattr(tok, "udf_name", None) is not None:
            self.i += 1
            self.args()
            return self.functions(tok.udf_name)
        if tok.is_name:
            parts = [tok]
            self.i += 1
            while self.peek() is not None and self.peek().is_op(".") and self.i + 1 < len(self.t) \
                    and self.t[self.i + 1].is_name:
                parts.append(self.t[self.i + 1])
                self.i += 2
            nxt = self.peek()
            if nxt is not None and nxt.is_op("(") and len(parts) > 1:
                self.args()
                return self.functions(parts[-1].value)
            if nxt is not None and nxt.is_op("(") and len(parts) == 1 and tok.kind == IDENT:
                fname = tok.upper
                args = self.args()
                if fname in ("CAST", "TRY_CAST") and args:
                    a = args[0]
                    for k in range(len(a) - 1, -1, -1):
                        if a[k].is_kw("AS"):
                            try:
                                return parse_type(a, k + 1, for_cast=True)[0]
                            except SqlError:
                                return None
                    return None
                if fname in ("CONVERT", "TRY_CONVERT") and args:
                    try:
                        return parse_type(args[0], 0, for_cast=True)[0]
                    except SqlError:
                        return None
                if fname in FUNCTION_TYPES:
                    ft = FUNCTION_TYPES[fname]
                    return copy_type(ft) if ft is not None else (self.sub(args[0]) if args else None)
                if fname in ("ISNULL", "COALESCE"):
                    best = None
                    for a in args:
                        best = choose(best, self.sub(a))
                    return best
                if fname in SAME_AS_FIRST_ARG and args:
                    r = self.sub(args[0])
                    if fname == "AVG" and r is not None and r.name in ("bit", "tinyint", "smallint"):
                        return ColumnType("int")
                    if fname == "SUM" and r is not None and r.name in ("decimal", "numeric"):
                        return ColumnType(r.name, precision=38, scale=r.scale)
                    if fname == "SUM" and r is not None and r.name in ("bit", "tinyint", "smallint"):
                        return ColumnType("int")
                    return r
                if fname == "IIF" and len(args) == 3:
                    return self.sub(args[1]) or self.sub(args[2])
                return None
            if tok.kind == IDENT and len(parts) == 1 and tok.upper in FUNCTION_TYPES \
                    and tok.upper in ("CURRENT_TIMESTAMP", "CURRENT_USER", "SYSTEM_USER", "SESSION_USER"):
                return copy_type(FUNCTION_TYPES[tok.upper])
            ct = self.lookup([p.value for p in parts])
            return copy_type(ct) if ct is not None else None
        return None


def infer_type(tokens, lookup=lambda parts: None, variables=lambda name: None, functions=lambda name: None):
    try:
        r = _Infer(tokens, lookup, variables, functions).run()
    except (IndexError, ValueError):
        return None
    if r is not None:
        r.identity = False
        r.nullable = True
    return r


def has_column_reference(tokens, name):
    low = name.lower()
    for i, t in enumerate(tokens):
        if t.is_name and t.value.lower() == low:
            nxt = tokens[i + 1] if i + 1 < len(tokens) else None
            if t.kind == QIDENT or nxt is None or not nxt.is_op("("):
                return True
    return False

