"""Expressions and types: values assigned to variables, and the SQL Server types and wire values of result
columns."""

import decimal
import sqlite3

from . import tds
from .batches import Cancelled
from .catalog import copy_type
from .functions import float_decimal, convert_value, format_float, parse_datetime
from .tds import ColumnType
from .tsql import SqlError


class ValuesMixin:
    """Values of expressions and the types result columns are sent with."""

    def assign(self, var, expr_tokens):
        entry = self.vars.get(var.text.lower())
        if entry is None:
            raise SqlError(137, 'Must declare the scalar variable "%s".' % var.text, 15, 2, var.line)
        tr = self.translator()
        sql = tr.translate(expr_tokens)
        row = self.execute("SELECT " + sql, expr_tokens).fetchone()
        entry[1] = self.coerce(entry[0], row[0], var.line)

    def coerce(self, ct, value, line=1):
        if ct is None or value is None:
            return value
        try:
            return convert_value(ct.name, ct.length, ct.precision, ct.scale, value)
        except SqlError as e:
            e.line = line
            raise

    def send_rows(self, columns, rows, toks):
        self.resp.token(tds.colmetadata(columns))
        if self.metadata_only == "prepare":
            return
        if self.metadata_only == "fmtonly":
            self.resp.done(0, None if self.nocount else 0)
            return
        for r in rows:
            if self.cancel.is_set():
                raise Cancelled()
            values = [self.wire_value(ct, v, toks) for (_, ct), v in zip(columns, r)]
            self.resp.token(tds.row(columns, values))
        self.rowcount = len(rows)
        self.resp.done(0, None if self.nocount else len(rows))

    def probe_types(self, sql, toks):
        """The declared types of the result columns (through a temporary view)."""
        # The view is compiled against this connection's copy of the schema, which a statement touching only temp
        # does not renew.
        self.refresh_schema()
        try:
            self.conn.execute('DROP VIEW IF EXISTS temp."_standin_probe"')
            self.conn.execute('CREATE TEMP VIEW "_standin_probe" AS ' + sql)
            try:
                info = self.conn.execute('PRAGMA temp.table_info("_standin_probe")').fetchall()
            finally:
                self.conn.execute('DROP VIEW IF EXISTS temp."_standin_probe"')
        except sqlite3.Error as exc:
            msg = str(exc)
            if "parameters" in msg or "view" in msg:
                return []
            raise self.sql_error(exc, toks[0].line, toks) from None
        return [r[2] for r in info]

    @staticmethod
    def fits(ct, values):
        """Whether values (of an expression column) can be sent as type ct."""
        n = ct.name
        for v in values:
            if v is None:
                continue
            if n in ("int", "bigint", "smallint", "tinyint", "bit", "float", "real", "money", "smallmoney",
                     "decimal", "numeric"):
                if isinstance(v, (int, float)):
                    continue
                try:
                    float(str(v).strip())
                except ValueError:
                    return False
            elif n in ("datetime", "smalldatetime", "date"):
                if parse_datetime(v) is None:
                    return False
        return True

    @staticmethod
    def widened(ct, values):
        """A text type long enough for every value (a declared length is a maximum, never a cut)."""
        if ct.name not in ("varchar", "nvarchar", "char", "nchar", "varbinary", "binary") or ct.length == -1:
            return ct
        longest = 0
        for v in values:
            if v is not None:
                longest = max(longest, len(v) if isinstance(v, (str, bytes)) else len(format_float(v) if isinstance(
                    v, float) else str(v)))
        if longest > (ct.length or 1):
            ct = copy_type(ct)
            cap = 4000 if ct.is_unicode else 8000
            ct.length = longest if longest <= cap else -1
        return ct

    @staticmethod
    def runtime_type(values):
        kinds = {type(v) for v in values if v is not None}
        if not kinds:
            return ColumnType("int")
        if kinds <= {int}:
            if all(-2 ** 31 <= v < 2 ** 31 for v in values if v is not None):
                return ColumnType("int")
            return ColumnType("bigint")
        if kinds <= {int, float}:
            return ColumnType("float")
        if bytes in kinds:
            n = max(len(v) for v in values if isinstance(v, bytes))
            return ColumnType("varbinary", max(n, 1) if n <= 8000 else -1)
        texts = [format_float(v) if isinstance(v, float) else str(v) for v in values if v is not None]
        n = max(len(s) for s in texts)
        try:
            for s in texts:
                s.encode(tds.SINGLE_BYTE_CODEC)
            return ColumnType("varchar", max(n, 1) if n <= 8000 else -1)
        except UnicodeEncodeError:
            return ColumnType("nvarchar", max(n, 1) if n <= 4000 else -1)

    @staticmethod
    def wire_type(ct):
        ct = copy_type(ct)
        if ct.name == "time":
            return ColumnType("varchar", 16)
        if ct.name in ("text", "ntext", "image"):
            ct.length = -1
        return ct

    def wire_value(self, ct, v, toks):
        if v is None:
            return None
        n = ct.name
        try:
            if n in ("int", "bigint", "smallint", "tinyint", "bit"):
                if isinstance(v, (bytes, str)):
                    v = convert_value(n, None, None, None, v)
                return int(v)
            if n in ("float", "real"):
                return float(v) if not isinstance(v, str) else float(v.strip())
            if n in ("money", "smallmoney", "decimal", "numeric"):
                if isinstance(v, float):
                    return float_decimal(v)
                return decimal.Decimal(str(v).strip())
            if n in ("datetime", "smalldatetime", "date"):
                dt = parse_datetime(v)
                if dt is None:
                    raise SqlError(241, "Conversion failed when converting date and/or time from character string.",
                                   16, 1, toks[0].line)
                return dt
            if n in ("varbinary", "binary", "image"):
                return v if isinstance(v, bytes) else str(v).encode(tds.SINGLE_BYTE_CODEC, errors="replace")
            if isinstance(v, float):
                s = format_float(v)
            elif isinstance(v, bytes):
                s = v.decode(tds.SINGLE_BYTE_CODEC, errors="replace")
            else:
                s = str(v)
            if n in ("char", "nchar") and ct.length and ct.length > 0:
                s = s.ljust(ct.length)
            return s
        except (ValueError, decimal.InvalidOperation):
            raise SqlError(245, "Conversion failed when converting the value '%s' to data type %s." % (v, n), 16, 1,
                           toks[0].line) from None
