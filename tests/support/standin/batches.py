"""Batches and errors: a batch run statement by statement, SQLite failures as SQL Server's errors, and the
control flow (RETURN, BREAK, CONTINUE, RAISERROR, THROW, transactions) that decides what runs next."""

import re
import sqlite3

from . import tds
from .translate import Translator, _group_end, _split_commas
from .tsql import IDENT, VAR, SqlError, parse_batch, parse_tokens, significant, syntax_error, tokenize, unsupported

# Errors after which SQL Server goes on with the next statement of the batch (statement-terminating errors). Every
# other error ends the batch: compile errors (102, 105, 111, 137, 207, 208, 4104, ...) and errors the stand-in
# cannot place with certainty; ending the batch is the stricter outcome (nothing after it runs).
STATEMENT_ERRORS = {
    201, 220, 515, 544, 545, 547, 1088, 1752, 1779, 1801, 1802, 1828, 1911, 1913, 2601, 2627,
    2705, 2714, 2744, 2749, 2812, 3701, 3702, 3703, 3708, 3728, 3902, 3903, 4701, 4901, 4902, 4922, 4924, 4928,
    5011, 5074, 5105, 5120, 5123, 5133, 5170, 5172, 7940, 8106, 8110, 8134, 8144, 8145, 8152, 15010, 15225,
    15248, 15335, 50000,
}
# Errors that end the batch and roll back an open transaction even with XACT_ABORT OFF (conversion errors).
ROLLBACK_ERRORS = {241, 242, 245}
# Statements SQL Server knows that the stand-in does not serve: they fail, never pass silently.
KNOWN_UNSERVED = {"MERGE", "DBCC", "OPEN", "CLOSE", "FETCH", "DEALLOCATE", "BACKUP", "RESTORE", "KILL", "SHUTDOWN",
                  "RECONFIGURE", "GOTO", "BULK", "READTEXT", "WRITETEXT", "UPDATETEXT", "SETUSER", "GRANT", "DENY",
                  "REVOKE", "SAVE", "ENABLE", "DISABLE", "REVERT"}
MODULE_WORDS = {"VIEW", "PROC", "PROCEDURE", "FUNCTION", "TRIGGER"}


def check_values_count(cols, rest, line):
    """INSERT (columns) VALUES (...), ...: every row has as many values as there are columns (109 / 110, compile
    errors on SQL Server)."""
    if not rest or not rest[0].is_kw("VALUES"):
        return
    for group in _split_commas(rest[1:]):
        if group and group[0].is_op("("):
            n = len(_split_commas(group[1:-1]))
            if n < len(cols):
                raise SqlError(109, "There are more columns in the INSERT statement than values specified in the "
                                    "VALUES clause. The number of values in the VALUES clause must match the number "
                                    "of columns specified in the INSERT statement.", 15, 1, line)
            if n > len(cols):
                raise SqlError(110, "There are fewer columns in the INSERT statement than values specified in the "
                                    "VALUES clause. The number of values in the VALUES clause must match the number "
                                    "of columns specified in the INSERT statement.", 15, 1, line)


def _alone_on_line(text, tok):
    """Whether tok stands on a line of its own (an optional count and comment may follow, as sqlcmd allows)."""
    start = text.rfind("\n", 0, tok.pos) + 1
    end = text.find("\n", tok.pos)
    line = text[start:end if end >= 0 else len(text)]
    return re.fullmatch(r"(?is)\s*go(\s+\d+)?\s*(--.*)?", line) is not None


def _module_kind(s):
    """(verb, kind) of CREATE / ALTER / CREATE OR ALTER VIEW, PROCEDURE, FUNCTION or TRIGGER, else None."""
    if s.kind != "simple" or len(s.tokens) < 2 or not s.tokens[0].is_kw("CREATE", "ALTER"):
        return None
    k = 1
    if s.tokens[1].is_kw("OR") and len(s.tokens) > 3:
        k = 3
    w = s.tokens[k]
    if w.kind == IDENT and w.upper in MODULE_WORDS:
        return s.tokens[0].upper, "PROCEDURE" if w.upper == "PROC" else w.upper
    return None


def _first_text(module, s):
    verb, kind = module
    if kind == "PROCEDURE":
        return "CREATE/ALTER PROCEDURE"
    return "%s %s" % (verb, kind)


def _first_token(s):
    if s.kind == "simple":
        return s.tokens[0]
    return type("T", (), {"text": {"if": "IF", "while": "WHILE", "block": "BEGIN"}[s.kind]})()


def _children(s):
    if s.kind == "block":
        return list(s.statements)
    if s.kind == "while":
        return [s.body]
    if s.kind == "if":
        return [s.then] + ([s.otherwise] if s.otherwise is not None else [])
    return []


def _nested(s):
    for c in _children(s):
        yield c
        yield from _nested(c)


class _Condition:
    kind = "simple"

    def __init__(self, tokens):
        self.tokens = tokens
        self.line = tokens[0].line if tokens else 1


def _flatten(statements):
    """Every simple statement (and IF / WHILE condition) of a statement list, in order."""
    for s in statements:
        if s.kind == "simple":
            yield s
        else:
            if s.kind in ("if", "while"):
                yield _Condition(s.condition)
            yield from _flatten(_children(s))


class Cancelled(Exception):
    """The client sent an attention: the running request stops."""


class ReturnFromBatch(Exception):
    def __init__(self, value=0):
        super().__init__("RETURN")
        self.value = value


class BreakLoop(Exception):
    pass


class ContinueLoop(Exception):
    pass


class BatchesMixin:
    """Running a batch and reporting its errors."""

    def sql_error(self, exc, line, statement=None):
        """A SQLite failure as SQL Server reports it."""
        if isinstance(exc, SqlError):
            return exc
        msg = str(exc)
        if self.function_error is not None and ("user-defined function raised exception" in msg
                                                or "interrupted" not in msg):
            e = self.function_error
            self.function_error = None
            e.line = line
            return e
        if msg == "interrupted":
            raise Cancelled()
        m = re.match(r"no such table: (?:(\w+)\.)?(.+)$", msg)
        if m:
            return SqlError(208, "Invalid object name '%s'." % m.group(2), 16, 1, line)
        m = re.match(r"no such column: (.+)$", msg)
        if m:
            name = m.group(1)
            if "." in name:
                return SqlError(4104, 'The multi-part identifier "%s" could not be bound.' % name, 16, 1, line)
            return SqlError(207, "Invalid column name '%s'." % name, 16, 1, line)
        m = re.match(r"ambiguous column name: (.+)$", msg)
        if m:
            return SqlError(209, "Ambiguous column name '%s'." % m.group(1).split(".")[-1], 16, 1, line)
        m = re.match(r'near "(.*)": syntax error', msg, re.S)
        if m:
            return syntax_error(m.group(1), line)
        if msg in ("incomplete input",):
            return syntax_error(statement[-1].text if statement else "", line)
        m = re.match(r"(?:table|view) (?:\"?)(.+?)(?:\"?) already exists", msg)
        if m:
            return SqlError(2714, "There is already an object named '%s' in the database." % m.group(1), 16, 6, line)
        m = re.match(r"NOT NULL constraint failed: (?:(.+)\.)?(.+)$", msg)
        if m:
            verb = self._verb(statement)
            return SqlError(515, "Cannot insert the value NULL into column '%s', table '%s.dbo.%s'; column does "
                                 "not allow nulls. %s fails." % (m.group(2), self.db, m.group(1), verb),
                            16, 2, line)
        m = re.match(r"CHECK constraint failed: (.+)$", msg)
        if m:
            name = m.group(1)
            if name.startswith("_standin_len_"):
                return SqlError(8152, "String or binary data would be truncated.", 16, 14, line)
            return SqlError(547, 'The %s statement conflicted with the CHECK constraint "%s". The conflict '
                                 'occurred in database "%s", table "dbo.%s".' % (
                                     self._verb(statement), name, self.db, self._table_of(statement)), 16, 0, line)
        m = re.match(r"UNIQUE constraint failed: (.+)$", msg)
        if m:
            cols = [c.split(".", 1) for c in m.group(1).split(", ")]
            table = cols[0][0] if len(cols[0]) == 2 else self._table_of(statement)
            td = self.table_def(None, table) if table else None
            kind, cname = "UNIQUE KEY", "UQ_%s" % table
            if td is not None:
                names = [c[-1].lower() for c in cols]
                for k in td.constraints:
                    if [c.lower() for c in k.columns] == names:
                        kind = "PRIMARY KEY" if k.kind == "PRIMARY KEY" else "UNIQUE KEY"
                        cname = k.name
                        break
                else:
                    for (iname, unique, icols) in td.indexes:
                        if unique and [c.lower() for c in icols] == names:
                            return SqlError(2601, "Cannot insert duplicate key row in object 'dbo.%s' with unique "
                                                  "index '%s'." % (table, iname), 14, 1, line)
            return SqlError(2627, "Violation of %s constraint '%s'. Cannot insert duplicate key in object "
                                  "'dbo.%s'." % (kind, cname, table), 14, 1, line)
        m = re.match(r'cannot (?:INSERT into|UPDATE) generated column "(.+)"', msg)
        if m:
            return SqlError(271, 'The column "%s" cannot be modified because it is either a computed column or is '
                                 'the result of a UNION operator.' % m.group(1), 16, 1, line)
        m = re.match(r"no such function: (.+)$", msg)
        if m:
            return SqlError(195, "'%s' is not a recognized built-in function name." % m.group(1), 15, 10, line)
        m = re.match(r"wrong number of arguments to function (\w+)\(\)", msg)
        if m:
            fname = m.group(1).replace("standin_", "")
            return SqlError(174, "The %s function requires a different number of arguments." % fname, 15, 1, line)
        if "database is locked" in msg or "database table is locked" in msg:
            return SqlError(1222, "Lock request time out period exceeded.", 16, 51, line)
        if msg.startswith("integer overflow"):
            return SqlError(8115, "Arithmetic overflow error converting expression to data type int.", 16, 2, line)
        m = re.match(r"(\d+) values for (\d+) columns", msg)
        if m or "values for" in msg:
            return SqlError(213, "Column name or number of supplied values does not match table definition.",
                            16, 1, line)
        if "has no column named" in msg:
            return SqlError(207, "Invalid column name '%s'." % msg.rsplit(" ", 1)[-1], 16, 1, line)
        return unsupported("Statement not supported by the stand-in: %s" % msg, line)

    @staticmethod
    def _verb(statement):
        if statement:
            w = statement[0].upper if statement[0].kind == IDENT else ""
            if w in ("INSERT", "UPDATE", "DELETE", "MERGE"):
                return w
        return "INSERT"

    @staticmethod
    def _table_of(statement):
        if not statement:
            return ""
        for i, t in enumerate(statement):
            if t.kind == IDENT and t.upper in ("INTO", "UPDATE", "FROM", "TABLE") and i + 1 < len(statement):
                nxt = statement[i + 1]
                if nxt.is_name:
                    j = i + 1
                    while j + 2 < len(statement) and statement[j + 1].is_op("."):
                        j += 2
                    return statement[j].value
        return ""

    def translator(self):
        return Translator(self)

    # ------------------------------------------------------------ compiling a batch

    def compile_batch(self, text):
        """The statements of a command text, checked as SQL Server compiles a batch before running any of it:
        unclosed quotes and comments, GO lines (a client-tool convention, not T-SQL), syntax, and the rule that
        CREATE VIEW / PROCEDURE / FUNCTION / TRIGGER stand alone at the start of their batch."""
        tokens = tokenize(text)
        for tok in significant(tokens):
            if tok.kind == IDENT and tok.upper == "GO" and _alone_on_line(text, tok):
                raise syntax_error("GO", tok.line)
        statements = parse_tokens(significant(tokens))
        self._check_statement_words(statements)
        for n, s in enumerate(statements):
            module = _module_kind(s)
            if module is not None:
                if n > 0:
                    raise SqlError(111, "'%s' must be the first statement in a query batch." % _first_text(
                        module, s), 15, 1, s.line)
                if module[1] == "VIEW" and len(statements) > 1:
                    nxt = statements[1]
                    raise syntax_error(_first_token(nxt).text, nxt.line)
            for inner in _nested(s):
                m = _module_kind(inner)
                if m is not None:
                    raise SqlError(156, "Incorrect syntax near the keyword '%s'." % m[1].upper(), 15, 1,
                                   inner.line)
        self.compile_statements(statements)
        return statements

    def _check_statement_words(self, statements):
        """A statement must start with a word of the language. Only the very first statement of a batch may be a
        bare name (SQL Server takes it as a procedure call and fails only when it runs); a statement that starts
        with an unknown word anywhere else is a syntax error, and nothing of the batch runs."""
        for n, s in enumerate(_flatten(statements)):
            if isinstance(s, _Condition) or not s.tokens or (n == 0 and s is statements[0]):
                continue
            kw = s.keyword
            if not kw or kw in KNOWN_UNSERVED or hasattr(self, "st_" + kw.lower()):
                continue
            raise syntax_error(s.tokens[0].text, s.tokens[0].line)

    def compile_statements(self, statements, variables=None):
        """Binds the data statements of a batch against the tables as they are when the batch starts, as SQL Server
        compiles a whole batch before running it: a syntax error, an undeclared variable, or a column that the
        table does not have (also one that an earlier statement of the same batch would add or rename) fails the
        batch before anything runs. A table that does not exist yet is left to the statement's run (deferred name
        resolution). Forms that the stand-in translates differently when it runs them are left to the run too."""
        if self.conn is None:
            return
        declared = dict(self.vars if variables is None else variables)
        other_database = False  # after a USE the statements bind in another database: only syntax is checked
        for s in _flatten(statements):
            toks = s.tokens
            if not toks:
                continue
            if toks[0].is_kw("USE"):
                other_database = True
                continue
            if toks[0].is_kw("DECLARE"):
                for k, tok in enumerate(toks):
                    if tok.kind == VAR and (k == 1 or toks[k - 1].is_op(",")):
                        declared.setdefault(tok.text.lower(), [None, None])
                continue
            sql = self._compile_form(s, declared)
            if sql is None:
                continue
            try:
                self.conn.execute("EXPLAIN " + sql).fetchall()
            except sqlite3.Error as exc:
                msg = str(exc)
                if "syntax error" in msg or (msg.startswith("no such column") and not other_database):
                    raise self.sql_error(exc, toks[0].line, toks) from None

    def _compile_form(self, s, declared):
        """The SQLite text of a data statement for binding only, or None where binding is left to the run."""
        toks = s.tokens
        saved = self.vars
        self.vars = declared
        try:
            tr = self.translator()
            if isinstance(s, _Condition):
                return "SELECT CASE WHEN %s THEN 1 ELSE 0 END" % tr.translate(toks)
            kw = toks[0].upper if toks[0].kind == IDENT else ""
            if kw in ("SELECT", "WITH"):
                if self._select_into(toks) is not None:
                    return None  # SELECT ... INTO: bound when it runs
                return tr.select(toks).sql
            if kw == "INSERT":
                if any(t.is_kw("EXEC", "EXECUTE", "DEFAULT") for t in toks):
                    return None
                i = 2 if len(toks) > 1 and toks[1].is_kw("INTO") else 1
                while i + 2 < len(toks) and toks[i + 1].is_op("."):
                    i += 2
                if i + 1 < len(toks) and toks[i + 1].is_op("("):
                    end = _group_end(toks, i + 1)
                    check_values_count([c for c in _split_commas(toks[i + 2:end - 1]) if c], toks[end:],
                                       toks[0].line)
                return tr.translate(toks)
            if kw in ("UPDATE", "DELETE"):
                if len(toks) < 3 or any(t.kind == IDENT and t.upper == "FROM" for t in toks[2:]) and kw == "UPDATE" \
                        or sum(1 for t in toks if t.is_kw("FROM")) > 1 \
                        or any(t.is_op("+=", "-=", "*=", "/=", "%=") for t in toks) \
                        or (kw == "DELETE" and not toks[1].is_kw("FROM")) or toks[1].is_kw("TOP"):
                    return None
                return tr.translate(toks)
            return None
        except SqlError as e:
            if e.number in (102, 109, 110, 137, 155, 156, 174):
                raise
            return None
        finally:
            self.vars = saved

    # ------------------------------------------------------------ running a batch

    def compile_module_body(self, body, parameters):
        """The body of a procedure, function or trigger, compiled as SQL Server compiles it at CREATE: syntax,
        undeclared variables and unknown columns of existing tables fail the CREATE."""
        statements = parse_batch(body)
        self.compile_statements(statements, {p: [None, None] for p in parameters})
        return statements

    def run_batch(self, text, resp, variables=None):
        """Runs one command text as SQL Server runs a batch: nothing runs when it does not compile; a statement's
        error is sent and the batch goes on where SQL Server goes on (see STATEMENT_ERRORS), and ends it where
        SQL Server ends it."""
        self.resp = resp
        self.vars = dict(variables or {})
        self.scope_identity = None  # a batch is a scope of its own
        try:
            self.refresh_schema()  # bind against the tables as other sessions left them
            self.run_list(self.compile_batch(text))
        except SqlError as e:
            self.end_batch(e)
        except (ReturnFromBatch, BreakLoop, ContinueLoop):
            pass
        finally:
            self.detach_all()

    def report(self, e):
        self.last_error = e.number
        self.resp.error(e, self.server.name)
        self.resp.done(tds.DONE_ERROR)

    def end_batch(self, e):
        """The batch ends with error e: sent, and an open transaction rolled back where SQL Server does so."""
        if self.trancount > 0 and (self.xact_abort or e.number in ROLLBACK_ERRORS or getattr(e, "rollback", False)):
            self.rollback_all()
        self.report(e)

    def ends_batch(self, e):
        if getattr(e, "ends_batch", False) or self.xact_abort:
            return True
        return e.number not in STATEMENT_ERRORS

    def run_list(self, statements):
        for s in statements:
            try:
                self.run_statement(s)
            except SqlError as e:
                if self.ends_batch(e):
                    raise
                self.report(e)

    def run_scope(self, statements_or_text):
        """Runs a nested scope (dynamic SQL, a procedure's body): an error that ends the scope but not the batch
        (a compile error there) is sent, and the caller goes on."""
        try:
            statements = self.compile_batch(statements_or_text) if isinstance(statements_or_text, str) \
                else statements_or_text
            self.run_list(statements)
        except SqlError as e:
            if getattr(e, "ends_batch", False) or self.xact_abort or e.number in ROLLBACK_ERRORS:
                raise
            self.report(e)

    def rollback_all(self):
        try:
            self.conn.execute("ROLLBACK")
        except sqlite3.Error:
            pass
        self.trancount = 0
        self.resp.token(tds.envchange_bytes(tds.ENV_ROLLBACK_TRAN, b"", self.spid.to_bytes(8, "little")))

    def run_statement(self, s):
        if s.kind == "block":
            self.run_list(s.statements)
            return
        if s.kind == "while":
            while self.evaluate_condition(s.condition):
                if self.cancel.is_set():
                    raise Cancelled()
                try:
                    self.run_statement(s.body)
                except BreakLoop:
                    break
                except ContinueLoop:
                    continue
            return
        if s.kind == "if":
            if self.evaluate_condition(s.condition):
                self.run_statement(s.then)
            elif s.otherwise is not None:
                self.run_statement(s.otherwise)
            return
        toks = s.tokens
        kw = s.keyword
        if self.metadata_only and kw not in ("SELECT", "WITH", "SET", "DECLARE"):
            return
        handler = getattr(self, "st_" + kw.lower(), None) if kw else None
        if handler is None:
            if kw in KNOWN_UNSERVED:
                raise unsupported("%s is not supported by the stand-in." % kw, toks[0].line)
            raise syntax_error(toks[0].text, toks[0].line)
        self.function_error = None
        try:
            if kw in ("INSERT", "UPDATE", "DELETE"):
                self.run_with_triggers(toks, handler)
            else:
                handler(toks)
        except sqlite3.Error as exc:
            raise self.sql_error(exc, toks[0].line, toks) from None
        self.last_error = 0

    def evaluate_condition(self, cond):
        tr = self.translator()
        sql = tr.translate(cond)
        try:
            row = self.conn.execute("SELECT CASE WHEN %s THEN 1 ELSE 0 END" % sql).fetchone()
        except sqlite3.Error as exc:
            raise self.sql_error(exc, cond[0].line, cond) from None
        return bool(row[0])

    def execute(self, sql, statement, params=()):
        if self.server.verbose:
            self.server.log("sqlite: %s" % sql)
        try:
            return self.conn.execute(sql, params)
        except sqlite3.Error as exc:
            raise self.sql_error(exc, statement[0].line if statement else 1, statement) from None

    def st_raiserror(self, toks):
        inner = toks[1:]
        if inner and inner[0].is_op("("):
            inner = inner[1:_group_end(inner, 0) - 1]
        args = _split_commas(inner)
        if len(args) < 3:
            raise syntax_error(toks[-1].text, toks[0].line)
        tr = self.translator()
        vals = [self.execute("SELECT " + tr.translate(a), toks).fetchone()[0] for a in args]
        msg, severity, state = vals[0], int(vals[1]), int(vals[2])
        number = 50000
        if isinstance(msg, int):
            number, msg = msg, "Error %d" % msg
        text = str(msg)
        if len(vals) > 3:
            try:
                text = re.sub(r"%[-+ 0#]*\d*(?:\.\d+)?[dis]", "%s", text) % tuple(vals[3:])
            except TypeError:
                pass
        if severity > 10:
            self.resp.error(SqlError(number, text, severity, state, toks[0].line), self.server.name)
            self.last_error = number
            self.resp.done(tds.DONE_ERROR)
        else:
            self.resp.info(number, text, self.server.name, state, severity, toks[0].line)
            self.resp.done()

    def st_throw(self, toks):
        args = _split_commas(toks[1:])
        if len(args) != 3:
            raise syntax_error(toks[-1].text, toks[0].line)
        tr = self.translator()
        vals = [self.execute("SELECT " + tr.translate(a), toks).fetchone()[0] for a in args]
        e = SqlError(int(vals[0]), str(vals[1]), 16, int(vals[2]), toks[0].line)
        e.ends_batch = True  # THROW outside TRY...CATCH ends the batch
        raise e

    def st_return(self, toks):
        value = 0
        if len(toks) > 1:
            value = self.execute("SELECT " + self.translator().translate(toks[1:]), toks).fetchone()[0]
        raise ReturnFromBatch(value)

    def st_break(self, toks):
        raise BreakLoop()

    def st_continue(self, toks):
        raise ContinueLoop()

    def st_begin(self, toks):
        if len(toks) < 2 or not toks[1].is_kw("TRAN", "TRANSACTION", "DISTRIBUTED"):
            raise syntax_error(toks[-1].text, toks[0].line)
        if self.trancount == 0:
            self.execute("BEGIN", toks)
            self.resp.token(tds.envchange_bytes(tds.ENV_BEGIN_TRAN, self.spid.to_bytes(8, "little")))
        self.trancount += 1
        self.resp.done()

    def st_commit(self, toks):
        if self.trancount == 0:
            raise SqlError(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.", 16, 1,
                           toks[0].line)
        self.trancount -= 1
        if self.trancount == 0:
            self.execute("COMMIT", toks)
            self.resp.token(tds.envchange_bytes(tds.ENV_COMMIT_TRAN, b"", self.spid.to_bytes(8, "little")))
        self.resp.done()

    def st_rollback(self, toks):
        if self.trigger_views:
            e = SqlError(3609, "The transaction ended in the trigger. The batch has been aborted.", 16, 1,
                         toks[0].line)
            e.ends_batch = True
            e.rollback = True
            raise e
        if self.trancount == 0:
            raise SqlError(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.", 16, 1,
                           toks[0].line)
        self.trancount = 0
        self.execute("ROLLBACK", toks)
        self.resp.token(tds.envchange_bytes(tds.ENV_ROLLBACK_TRAN, b"", self.spid.to_bytes(8, "little")))
        self.resp.done()
