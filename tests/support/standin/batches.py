"""Batches and errors: a batch run statement by statement, SQLite failures as SQL Server's errors, and the
control flow (RETURN, BREAK, CONTINUE, RAISERROR, THROW, transactions) that decides what runs next."""

import re
import sqlite3

from . import tds
from .translate import Translator, _group_end, _split_commas
from .tsql import IDENT, SqlError, parse_batch, split_go, syntax_error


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
        return SqlError(50000, "Statement not supported by the stand-in: %s" % msg, 16, 1, line)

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

    def run_batch(self, text, resp, variables=None):
        """Runs one batch; errors end it (and are sent), as SQL Server does for the errors met here."""
        self.resp = resp
        self.vars = dict(variables or {})
        try:
            for chunk in split_go(text):
                statements = parse_batch(chunk)
                self.run_list(statements)
        except SqlError as e:
            self.last_error = e.number
            resp.error(e, self.server.name)
            resp.done(tds.DONE_ERROR)
        except (ReturnFromBatch, BreakLoop, ContinueLoop):
            pass
        finally:
            self.detach_all()

    def run_list(self, statements):
        for s in statements:
            self.run_statement(s)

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
            raise syntax_error(toks[0].text, toks[0].line)
        self.function_error = None
        try:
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
        raise SqlError(int(vals[0]), str(vals[1]), 16, int(vals[2]), toks[0].line)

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
        if self.trancount == 0:
            raise SqlError(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.", 16, 1,
                           toks[0].line)
        self.trancount = 0
        self.execute("ROLLBACK", toks)
        self.resp.token(tds.envchange_bytes(tds.ENV_ROLLBACK_TRAN, b"", self.spid.to_bytes(8, "little")))
        self.resp.done()

    def st_save(self, toks):
        self.resp.done()
