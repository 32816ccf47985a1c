"""Statement dispatch: the statements that read and change data or the session (USE, SET, DECLARE, SELECT,
INSERT, UPDATE, DELETE, EXEC and the procedures a client calls)."""

import datetime
import json
import re

from . import tds
from .batches import Cancelled, ReturnFromBatch, check_values_count
from .catalog import ColumnDef, TableDef, parse_type, q, type_of_decl
from .functions import format_float, parse_type_text
from .tds import ColumnType
from .translate import NameTok, _group_end, _split_commas
from .tsql import IDENT, NUM, VAR, SqlError, significant, syntax_error, tokenize, unsupported


SET_OPTIONS = {"ANSI_NULLS", "ANSI_PADDING", "ANSI_WARNINGS", "ANSI_NULL_DFLT_ON", "ANSI_NULL_DFLT_OFF",
               "ANSI_DEFAULTS", "QUOTED_IDENTIFIER", "CONCAT_NULL_YIELDS_NULL", "ARITHABORT", "ARITHIGNORE",
               "NUMERIC_ROUNDABORT", "XACT_ABORT", "IMPLICIT_TRANSACTIONS", "CURSOR_CLOSE_ON_COMMIT", "TEXTSIZE",
               "LANGUAGE", "DATEFORMAT", "DATEFIRST", "LOCK_TIMEOUT", "DEADLOCK_PRIORITY", "ROWCOUNT",
               "TRANSACTION", "FMTONLY", "NOEXEC", "PARSEONLY", "SHOWPLAN_ALL", "SHOWPLAN_TEXT", "SHOWPLAN_XML",
               "STATISTICS", "QUERY_GOVERNOR_COST_LIMIT", "CONTEXT_INFO", "FORCEPLAN", "NOCOUNT",
               "IDENTITY_INSERT", "REMOTE_PROC_TRANSACTIONS", "NO_BROWSETABLE", "OFFSETS"}

_DEFAULT = object()


def significant_tokens(text):
    return significant(tokenize(text))


class DispatchMixin:
    """The st_* handler of each data and session statement."""

    def st_use(self, toks):
        if len(toks) != 2 or not toks[1].is_name:
            raise syntax_error(toks[-1].text if len(toks) > 1 else "USE", toks[0].line)
        old = self.db
        new = self.use(toks[1].value, toks[0].line)
        self.resp.token(tds.envchange(tds.ENV_DATABASE, new, old or ""))
        self.resp.info(5701, "Changed database context to '%s'." % new, self.server.name, 2, 0, toks[0].line)
        self.resp.done()

    def st_set(self, toks):
        if len(toks) < 2:
            raise syntax_error("SET", toks[0].line)
        if toks[1].kind == VAR:
            if len(toks) < 4 or not toks[2].is_op("="):
                raise syntax_error(toks[2].text if len(toks) > 2 else toks[1].text, toks[0].line)
            self.assign(toks[1], toks[3:])
            self.resp.done()
            return
        opt = toks[1].upper if toks[1].kind == IDENT else ""
        if opt not in SET_OPTIONS:
            raise syntax_error(toks[1].text, toks[0].line)
        if opt == "NOCOUNT":
            self.nocount = len(toks) > 2 and toks[2].is_kw("ON")
        elif opt == "XACT_ABORT":
            self.xact_abort = len(toks) > 2 and toks[2].is_kw("ON")
        elif opt == "FMTONLY":
            self.metadata_only = "fmtonly" if len(toks) > 2 and toks[2].is_kw("ON") else None
        elif opt == "TEXTSIZE" and len(toks) > 2 and toks[2].kind == NUM:
            self.textsize = int(toks[2].text)
        elif opt == "IDENTITY_INSERT":
            name_toks = toks[2:-1]
            if not name_toks or not toks[-1].is_kw("ON", "OFF"):
                raise syntax_error(toks[-1].text, toks[0].line)
            name = name_toks[-1].value
            td = self.table_def(None, name)
            if td is None:
                raise SqlError(208, "Invalid object name '%s'." % name, 16, 1, toks[0].line)
            if td.identity_column() is None:
                raise SqlError(8106, "Table '%s' does not have the identity property. Cannot perform SET "
                                     "operation." % td.name, 16, 1, toks[0].line)
            self.identity_insert = td.name.lower() if toks[-1].is_kw("ON") else None
        self.resp.done()

    def st_declare(self, toks):
        i = 1
        while i < len(toks):
            if toks[i].kind != VAR:
                raise syntax_error(toks[i].text, toks[i].line)
            name = toks[i].text
            i += 1
            if i < len(toks) and toks[i].is_kw("AS"):
                i += 1
            if i < len(toks) and toks[i].is_kw("TABLE", "CURSOR"):
                raise unsupported("Table and cursor variables are not supported by the stand-in.", toks[0].line)
            ct, i = parse_type(toks, i)
            value = None
            if i < len(toks) and toks[i].is_op("="):
                j = i + 1
                depth = 0
                while j < len(toks) and not (depth == 0 and toks[j].is_op(",")):
                    if toks[j].is_op("("):
                        depth += 1
                    elif toks[j].is_op(")"):
                        depth -= 1
                    j += 1
                sql = self.translator().translate(toks[i + 1:j])
                value = self.coerce(ct, self.execute("SELECT " + sql, toks).fetchone()[0], toks[0].line)
                i = j
            self.vars[name.lower()] = [ct, value]
            if i < len(toks):
                if not toks[i].is_op(","):
                    raise syntax_error(toks[i].text, toks[i].line)
                i += 1

    def st_print(self, toks):
        sql = self.translator().translate(toks[1:])
        value = self.execute("SELECT " + sql, toks).fetchone()[0]
        text = "" if value is None else (format_float(value) if isinstance(value, float) else str(value))
        self.resp.info(0, text, self.server.name, 1, 0, toks[0].line)
        self.resp.done()

    def st_checkpoint(self, toks):
        self.resp.done()

    def st_waitfor(self, toks):
        if len(toks) < 3 or not toks[1].is_kw("DELAY", "TIME"):
            raise syntax_error(toks[1].text if len(toks) > 1 else "WAITFOR", toks[0].line)
        sql = self.translator().translate(toks[2:])
        value = self.execute("SELECT " + sql, toks).fetchone()[0]
        m = re.fullmatch(r"\s*(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?\s*", str(value or ""))
        if not m:
            raise SqlError(148, "Incorrect time syntax in time string '%s' used with WAITFOR." % value, 15, 1,
                           toks[0].line)
        seconds = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3) or 0) + int(
            (m.group(4) or "0").ljust(3, "0")) / 1000.0
        if toks[1].is_kw("TIME"):
            now = datetime.datetime.now()
            target = now.replace(hour=0, minute=0, second=0, microsecond=0) + datetime.timedelta(seconds=seconds)
            if target < now:
                target += datetime.timedelta(days=1)
            seconds = (target - now).total_seconds()
        if self.cancel.wait(seconds):
            raise Cancelled()
        self.resp.done()

    def st_with(self, toks):
        return self.st_select(toks)

    def st_select(self, toks):
        tr = self.translator()
        t = tr.select(toks)
        sql = t.sql
        into = self._select_into(toks)
        if into is not None:
            return self.select_into(toks, into)
        if t.assignments and not self.metadata_only:
            cur = self.execute(sql, toks)
            rows = cur.fetchall()
            names = [d[0].lower() for d in cur.description]
            count = 0
            for r in rows:
                count += 1
                for item in t.items:
                    if item.assign is not None:
                        entry = self.vars.get(item.assign.lower())
                        if entry is None:
                            raise SqlError(137, 'Must declare the scalar variable "%s".' % item.assign, 15, 2,
                                           toks[0].line)
                        entry[1] = self.coerce(entry[0], r[names.index(item.marker.lower())], toks[0].line)
            self.rowcount = count
            self.resp.done(0, None if self.nocount else count)
            return
        decls = self.probe_types(sql, toks)
        cur = self.execute(sql, toks)
        rows = cur.fetchall()
        columns = []
        for idx, d in enumerate(cur.description):
            name = d[0]
            item = t.markers.get(name.lower())
            ct = type_of_decl(decls[idx]) if idx < len(decls) else None
            if ct is not None and decls[idx] and item is not None and not item.is_column and item.type is not None:
                ct = item.type
            if ct is None and item is not None:
                ct = item.type
            values = [r[idx] for r in rows]
            if ct is None or (item is not None and not item.is_column and not self.fits(ct, values)):
                ct = self.runtime_type(values)
            ct = self.widened(ct, values)
            if name.startswith("__standin_expr_"):
                name = ""
            if item is not None and item.is_column and item.alias is None:
                name = self._declared_name(tr, item) or name
            columns.append((name, self.wire_type(ct)))
        self.send_rows(columns, rows, toks)

    def _declared_name(self, tr, item):
        tok = item.tokens[0]
        parts = getattr(tok, "parts", [tok.value])
        for schema, table in set(tr.tables.values()):
            if len(parts) >= 2 and tr.tables.get(parts[-2].lower()) != (schema, table):
                continue
            td = self.table_def(schema, table)
            col = td.column(parts[-1]) if td else None
            if col is not None:
                return col.name
        return None

    @staticmethod
    def _select_into(toks):
        depth = 0
        for i, t in enumerate(toks):
            if t.is_op("("):
                depth += 1
            elif t.is_op(")"):
                depth -= 1
            elif depth == 0 and t.is_kw("INTO") and i + 1 < len(toks) and toks[i + 1].is_name:
                return i
        return None

    def select_into(self, toks, at):
        target = toks[at + 1]
        end = at + 2
        while end + 1 < len(toks) and toks[end].is_op(".") and toks[end + 1].is_name:
            target = toks[end + 1]
            end += 2
        name = target.value
        source = toks[:at] + toks[end:]
        if self.table_def(None, name) is not None:
            raise SqlError(2714, "There is already an object named '%s' in the database." % name, 16, 6,
                           toks[0].line)
        tr = self.translator()
        t = tr.select(source)
        decls = self.probe_types(t.sql, source)
        cur = self.execute(t.sql, source)
        rows = cur.fetchall()
        cols = []
        for idx, d in enumerate(cur.description):
            item = t.markers.get(d[0].lower())
            ct = type_of_decl(decls[idx]) if idx < len(decls) else None
            if ct is None and item is not None:
                ct = item.type
            if ct is None:
                ct = self.runtime_type([r[idx] for r in rows])
            cname = d[0] if not d[0].startswith("__standin_expr_") else "Column%d" % (idx + 1)
            cols.append(ColumnDef(cname, ct, notnull=False))
        td = TableDef(name, cols)
        self.create_table_from_def(td, toks)
        schema = self.schema_of(None, name)
        if rows:
            placeholders = ", ".join("?" for _ in cols)
            self.conn.executemany("INSERT INTO %s.%s VALUES (%s)" % (q(schema), q(name), placeholders), rows)
        self.rowcount = len(rows)
        self.resp.done(0, None if self.nocount else len(rows))

    def _target(self, toks, i):
        """Reads a (possibly qualified) table name at toks[i]; returns (NameTok, next index)."""
        tr = self.translator()
        j = i
        while j + 1 < len(toks) and toks[j + 1].is_op(".") or (j + 1 < len(toks) and toks[j].is_op(".")):
            j += 1
        collapsed = tr.collapse_names(toks[i:j + 1])
        if len(collapsed) != 1 or not collapsed[0].is_name:
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, toks[0].line)
        nt = collapsed[0]
        if not isinstance(nt, NameTok):
            nt = NameTok(q(nt.value), [nt.value], None, nt.line, True)
        return nt, j + 1

    def st_insert(self, toks):
        i = 1
        if i < len(toks) and toks[i].is_kw("INTO"):
            i += 1
        if i >= len(toks):
            raise syntax_error(toks[-1].text, toks[0].line)
        target, i = self._target(toks, i)
        schema = target.schema
        td = self.table_def(schema, target.value)
        cols = None
        if i < len(toks) and toks[i].is_op("("):
            end = _group_end(toks, i)
            cols = [c[-1].value for c in _split_commas(toks[i + 1:end - 1]) if c]
            i = end
        rest = toks[i:]
        if not rest:
            raise syntax_error(toks[-1].text, toks[0].line)
        if td is not None:
            ident = td.identity_column()
            if cols is not None:
                for c in cols:
                    col = td.column(c)
                    if col is None:
                        raise SqlError(207, "Invalid column name '%s'." % c, 16, 1, toks[0].line)
                    if col.computed is not None:
                        raise SqlError(271, 'The column "%s" cannot be modified because it is either a computed '
                                            'column or is the result of a UNION operator.' % col.name, 16, 1,
                                       toks[0].line)
                if ident is not None and any(c.lower() == ident.name.lower() for c in cols) \
                        and self.identity_insert != td.name.lower():
                    raise SqlError(544, "Cannot insert explicit value for identity column in table '%s' when "
                                        "IDENTITY_INSERT is set to OFF." % td.name, 16, 1, toks[0].line)
            elif not rest[0].is_kw("DEFAULT"):
                if self.identity_insert == td.name.lower():
                    raise SqlError(545, "Explicit value must be specified for identity column in table '%s' either "
                                        "when IDENTITY_INSERT is set to ON or when a replication user is inserting "
                                        "into a NOT FOR REPLICATION identity column." % td.name, 16, 1,
                                   toks[0].line)
                cols = [c.name for c in td.columns if c.computed is None and not c.type.identity]
        elif schema is None and not self._exists(target.value):
            raise SqlError(208, "Invalid object name '%s'." % target.value, 16, 1, toks[0].line)
        tr = self.translator()
        tr.tables[target.value.lower()] = (schema, target.value)
        body = tr.translate(rest)
        col_sql = " (%s)" % ", ".join(q(c) for c in cols) if cols is not None else ""
        sql = "INSERT INTO %s%s %s" % (target.text, col_sql, body)
        if cols is not None:
            check_values_count(cols, rest, toks[0].line)
        cur = self.execute(sql, toks)
        self.rowcount = cur.rowcount
        self.resp.done(0, None if self.nocount else cur.rowcount)

    def _exists(self, name):
        schema = "temp" if name.startswith("#") else "main"
        return self.conn.execute("SELECT 1 FROM %s.sqlite_master WHERE type IN ('table','view') AND name = ? "
                                 "COLLATE NOCASE" % schema, (name,)).fetchone() is not None

    @staticmethod
    def _top_level(toks, i, words):
        """Index of the first of words at parenthesis depth 0 from i, or None."""
        depth = 0
        for k in range(i, len(toks)):
            t = toks[k]
            if t.is_op("("):
                depth += 1
            elif t.is_op(")"):
                depth -= 1
            elif depth == 0 and t.kind == IDENT and t.upper in words:
                return k
        return None

    def _check_assignments(self, td, assignments, line):
        ident = td.identity_column()
        for name in assignments:
            col = td.column(name)
            if col is None:
                raise SqlError(207, "Invalid column name '%s'." % name, 16, 1, line)
            if ident is not None and col is ident:
                raise SqlError(8102, "Cannot update identity column '%s'." % col.name, 16, 1, line)
            if col.computed is not None:
                raise SqlError(271, 'The column "%s" cannot be modified because it is either a computed column or '
                                    'is the result of a UNION operator.' % col.name, 16, 1, line)

    def st_update(self, toks):
        line = toks[0].line
        if len(toks) < 4:
            raise syntax_error(toks[-1].text, line)
        target, i = self._target(toks, 1)
        tr = self.translator()
        i = tr._skip_hints(toks, i)
        if i >= len(toks) or not toks[i].is_kw("SET"):
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, line)
        from_at = self._top_level(toks, i + 1, ("FROM",))
        where_at = self._top_level(toks, from_at if from_at is not None else i + 1, ("WHERE",))
        set_end = from_at if from_at is not None else (where_at if where_at is not None else len(toks))
        assignments = []
        for group in _split_commas(toks[i + 1:set_end]):
            eq = next((k for k, t in enumerate(group) if t.is_op("=", "+=", "-=", "*=", "/=")), None)
            if eq is None or eq == 0 or not group[eq - 1].is_name:
                raise syntax_error(group[-1].text if group else "SET", line)
            if group[eq - 1].kind == VAR:
                raise unsupported("Assigning variables in UPDATE is not supported by the stand-in.", line)
            assignments.append((group[eq - 1].value, group[eq].text, group[eq + 1:]))
        if from_at is None:
            td = self.table_def(target.schema, target.value)
            if td is not None:
                self._check_assignments(td, [a[0] for a in assignments], line)
            tr.tables[target.value.lower()] = (target.schema, target.value)
            sets = ", ".join("%s = %s" % (q(name), self._assigned(tr, name, op, expr))
                             for name, op, expr in assignments)
            where = " " + tr.translate(toks[where_at:]) if where_at is not None else ""
            cur = self.execute("UPDATE %s SET %s%s" % (target.text, sets, where), toks)
        else:
            from_sql = tr.translate(toks[from_at:where_at if where_at is not None else len(toks)])
            cond = tr.translate(toks[where_at + 1:]) if where_at is not None else "1 = 1"
            real = tr.tables.get(target.value.lower())
            if real is not None:
                schema, name = real
            else:
                schema, name = target.schema, target.value
            td = self.table_def(schema, name)
            if td is not None:
                self._check_assignments(td, [a[0] for a in assignments], line)
            table_sql = (q(schema) + "." if schema else "") + q(name)
            if real is not None:
                corr = q(target.value)
                sets = ", ".join("%s = (SELECT %s %s WHERE (%s) AND %s.rowid = \"__standin_target\".rowid LIMIT 1)" % (
                    q(n), self._assigned(tr, n, op, expr, corr), from_sql, cond, corr) for n, op, expr in assignments)
                sql = ("UPDATE %s AS \"__standin_target\" SET %s WHERE \"__standin_target\".rowid IN "
                       "(SELECT %s.rowid %s WHERE %s)" % (table_sql, sets, corr, from_sql, cond))
            else:
                sets = ", ".join("%s = (SELECT %s %s WHERE %s LIMIT 1)" % (
                    q(n), self._assigned(tr, n, op, expr, table_sql), from_sql, cond) for n, op, expr in assignments)
                sql = "UPDATE %s SET %s WHERE EXISTS (SELECT 1 %s WHERE %s)" % (table_sql, sets, from_sql, cond)
            cur = self.execute(sql, toks)
        self.rowcount = cur.rowcount
        self.resp.done(0, None if self.nocount else cur.rowcount)

    def _assigned(self, tr, name, op, expr, owner=None):
        """The new value of a SET item (compound operators read the old value)."""
        value = tr.translate(expr)
        if op == "=":
            return value
        old = (owner + "." if owner else "") + q(name)
        if op == "+=":
            return "standin_plus(%s, %s)" % (old, value)
        return "(%s %s (%s))" % (old, op[0], value)

    def st_delete(self, toks):
        line = toks[0].line
        i = 1
        if i < len(toks) and toks[i].is_kw("FROM"):
            i += 1
        if i >= len(toks):
            raise syntax_error(toks[-1].text, line)
        target, i = self._target(toks, i)
        tr = self.translator()
        i = tr._skip_hints(toks, i)
        if i < len(toks) and toks[i].is_kw("FROM"):
            where_at = self._top_level(toks, i, ("WHERE",))
            from_sql = tr.translate(toks[i:where_at if where_at is not None else len(toks)])
            cond = tr.translate(toks[where_at + 1:]) if where_at is not None else "1 = 1"
            real = tr.tables.get(target.value.lower())
            if real is not None:
                schema, name = real
                table_sql = (q(schema) + "." if schema else "") + q(name)
                sql = "DELETE FROM %s WHERE rowid IN (SELECT %s.rowid %s WHERE %s)" % (table_sql, q(target.value),
                                                                                   from_sql, cond)
            else:
                sql = "DELETE FROM %s WHERE EXISTS (SELECT 1 %s WHERE %s)" % (target.text, from_sql, cond)
            cur = self.execute(sql, toks)
        else:
            tr.tables[target.value.lower()] = (target.schema, target.value)
            rest = tr.translate(toks[i:]) if i < len(toks) else ""
            cur = self.execute("DELETE FROM %s %s" % (target.text, rest), toks)
        self.rowcount = cur.rowcount
        self.resp.done(0, None if self.nocount else cur.rowcount)

    def st_truncate(self, toks):
        if len(toks) < 3 or not toks[1].is_kw("TABLE"):
            raise syntax_error(toks[-1].text, toks[0].line)
        target, _ = self._target(toks, 2)
        td = self.table_def(target.schema, target.value)
        if td is None:
            raise SqlError(4701, "Cannot find the object \"%s\" because it does not exist or you do not have "
                                 "permissions." % target.value, 16, 1, toks[0].line)
        self.execute("DELETE FROM %s" % target.text, toks)
        schema = self.schema_of(target.schema, target.value)
        self.execute("UPDATE %s._standin_identity SET last = NULL WHERE tbl = ?" % q(schema), toks, (td.name,))
        self.resp.done()

    def st_execute(self, toks):
        return self.st_exec(toks)

    def st_exec(self, toks):
        line = toks[0].line
        if len(toks) < 2:
            raise syntax_error("EXEC", line)
        i = 1
        result_var = None
        if toks[i].kind == VAR and i + 1 < len(toks) and toks[i + 1].is_op("="):
            result_var = toks[i]
            i += 2
        if toks[i].is_op("("):
            end = _group_end(toks, i)
            sql = self.translator().translate(toks[i + 1:end - 1])
            text = self.execute("SELECT " + sql, toks).fetchone()[0]
            saved = self.vars
            try:
                self.run_scope(str(text or ""))
            finally:
                self.vars = saved
            return
        target, i = self._target(toks, i)
        proc = target.value.lower()
        args = []
        outputs = {}
        for group in _split_commas(toks[i:]) if i < len(toks) else []:
            if not group:
                raise syntax_error(",", line)
            pname = None
            if len(group) >= 3 and group[0].kind == VAR and group[1].is_op("="):
                pname = group[0].text.lower()
                group = group[2:]
            if group[-1].is_kw("OUTPUT", "OUT"):
                group = group[:-1]
                if len(group) == 1 and group[0].kind == VAR:
                    outputs[len(args)] = group[0].text.lower()
            if len(group) == 1 and group[0].is_kw("DEFAULT"):
                args.append((pname, _DEFAULT))
                continue
            if len(group) == 1 and group[0].kind == IDENT and not group[0].upper in ("NULL", "DEFAULT"):
                value = group[0].value
            else:
                sql = self.translator().translate(group)
                value = self.execute("SELECT " + sql, toks).fetchone()[0]
            args.append((pname, value))
        handler = getattr(self, "proc_" + proc, None)
        if handler is None:
            stored = None
            if target.schema is None:
                stored = self.conn.execute("SELECT params, body FROM _standin_procs WHERE name = ?",
                                           (target.value,)).fetchone()
            if stored is None:
                raise SqlError(2812, "Could not find stored procedure '%s'." % target.value, 16, 62, line)
            status = self.run_procedure(target.value, json.loads(stored[0]), stored[1], args, outputs, line)
        else:
            status = handler(args, line)
        if result_var is not None:
            entry = self.vars.get(result_var.text.lower())
            if entry is None:
                raise SqlError(137, 'Must declare the scalar variable "%s".' % result_var.text, 15, 2, line)
            entry[1] = status or 0
        self.resp.done()

    @staticmethod
    def _named(args, names):
        """Maps positional and @named arguments to the given parameter names."""
        out = {}
        pos = 0
        for pname, value in args:
            if pname is None:
                if pos < len(names):
                    out[names[pos]] = value
                pos += 1
            else:
                out[pname.lstrip("@")] = value
        return out

    def proc_sp_executesql(self, args, line):
        if not args:
            raise SqlError(201, "Procedure or function 'sp_executesql' expects parameter '@statement', which was "
                                "not supplied.", 16, 4, line)
        statement = str(args[0][1] or "")
        variables = self.declare_parameters(str(args[1][1]) if len(args) > 1 and args[1][1] else "", args[2:], line)
        saved = self.vars
        self.vars = variables
        try:
            self.run_scope(statement)
        finally:
            self.vars = saved
        return 0

    def declare_parameters(self, definition, values, line):
        variables = {}
        order = []
        toks = significant(tokenize(definition))
        for group in _split_commas(toks) if toks else []:
            if not group or group[0].kind != VAR:
                raise syntax_error(group[0].text if group else ",", line)
            ct, k = parse_type(group, 1)
            variables[group[0].text.lower()] = [ct, None]
            order.append(group[0].text.lower())
        pos = 0
        for pname, value in values:
            key = pname if pname is not None else (order[pos] if pos < len(order) else None)
            pos += 1
            if key is None or key not in variables:
                raise SqlError(8145, "%s is not a parameter for procedure sp_executesql." % (pname or "@?"), 16, 1,
                               line)
            variables[key][1] = self.coerce(variables[key][0], value, line)
        return variables

    def proc_sp_who(self, args, line):
        raise unsupported("sp_who is not supported by the stand-in.", line)

    def run_procedure(self, name, params, body, args, outputs, line):
        variables = {}
        by_name = {p[0]: p for p in params}
        given = {}
        for n, (pname, value) in enumerate(args):
            if pname is None:
                if n >= len(params):
                    raise SqlError(8144, "Procedure or function %s has too many arguments specified." % name, 16, 2,
                                   line)
                key = params[n][0]
            else:
                key = pname
                if key not in by_name:
                    raise SqlError(8145, "%s is not a parameter for procedure %s." % (pname, name), 16, 1, line)
            given[key] = (n, value)
        for pname, type_text, has_default, default, output in params:
            tname, length, precision, scale = parse_type_text(type_text)
            ct = ColumnType(tname, length, precision, scale)
            if pname in given and given[pname][1] is not _DEFAULT:
                value = given[pname][1]
            elif has_default:
                value = None
                if default and default.upper() != "NULL":
                    sql = self.translator().translate(significant_tokens(default))
                    value = self.conn.execute("SELECT " + sql).fetchone()[0]
            else:
                raise SqlError(201, "Procedure or function '%s' expects parameter '%s', which was not supplied." % (
                    name, pname), 16, 4, line)
            variables[pname] = [ct, self.coerce(ct, value, line)]
        saved, saved_nocount = self.vars, self.nocount
        self.vars = variables
        status = 0
        try:
            self.run_scope(body)
        except ReturnFromBatch as r:
            status = r.value or 0
        finally:
            self.vars, self.nocount = saved, saved_nocount  # SET options end with the procedure
        for n, var in outputs.items():
            pname = args[n][0] or (params[n][0] if n < len(params) else None)
            if pname in variables and var in self.vars:
                self.vars[var][1] = variables[pname][1]
        return status
