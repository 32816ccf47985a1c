"""Modules of T-SQL code kept in a database: scalar functions (CREATE / ALTER / DROP FUNCTION, called as
schema.name(...) wherever an expression may stand, computed columns included) and AFTER triggers (CREATE / ALTER /
DROP TRIGGER on INSERT, UPDATE and DELETE, with the inserted and deleted tables), and sp_rename of tables and
columns.

A function's body runs on the session's own connection while SQLite evaluates the calling statement; its
parameters are its only variables. A trigger runs once per statement after the statement's changes, even when no
row changed, inside a savepoint: any error in it (or a ROLLBACK) undoes the statement and the open transaction and
ends the batch, as SQL Server does (triggers run with XACT_ABORT ON). Triggers nest up to 32 levels; a trigger does
not fire itself again (RECURSIVE_TRIGGERS OFF)."""

import json
import sqlite3

from .batches import ReturnFromBatch
from .catalog import parse_type, q
from .functions import parse_type_text
from .tds import ColumnType
from .translate import Translator, _group_end, _split_commas
from .tsql import IDENT, QIDENT, VAR, SqlError, parse_batch, significant, syntax_error, tokenize, unsupported

MODULE_TABLES = (
    "_standin_functions (name TEXT PRIMARY KEY COLLATE NOCASE, params TEXT, returns TEXT, body TEXT)",
    "_standin_triggers (name TEXT PRIMARY KEY COLLATE NOCASE, tbl TEXT COLLATE NOCASE, events TEXT, body TEXT)",
)
MAX_NESTING = 32


def _rename_in_sql(text, old, new):
    """Text (T-SQL or SQLite) with every name token old (any case, quoted or not) written as the quoted name new."""
    out = []
    for t in tokenize(text):
        if t.kind in (IDENT, QIDENT) and t.value.lower() == old.lower():
            out.append('"%s"' % new.replace('"', '""') if t.text.startswith('"') else "[%s]" % new.replace(
                "]", "]]") if t.kind == QIDENT or not t.text[:1].isalpha() else new)
        else:
            out.append(t.text)
    return "".join(out)


class ModulesMixin:
    """Functions, triggers and sp_rename."""

    # ------------------------------------------------------------ names

    def module_kind(self, name):
        """'FN', 'TR', 'P', 'U' or 'V' for an object of the current database, else None."""
        for table, kind in (("_standin_functions", "FN"), ("_standin_triggers", "TR"), ("_standin_procs", "P")):
            try:
                if self.conn.execute("SELECT 1 FROM main.%s WHERE name = ?" % table, (name,)).fetchone():
                    return kind
            except sqlite3.Error:
                pass
        row = self.conn.execute("SELECT type FROM main.sqlite_master WHERE type IN ('table', 'view') AND name = ? "
                                "COLLATE NOCASE", (name,)).fetchone()
        if row is not None:
            return "U" if row[0] == "table" else "V"
        return None

    def _module_name(self, toks, i):
        target, i = self._target(toks, i)
        if target.schema not in (None, "main") or target.value.startswith("#"):
            raise unsupported("Modules outside the current database are not supported by the stand-in.",
                              toks[0].line)
        return target.value, i

    # ------------------------------------------------------------ functions

    def create_function(self, toks, alter=False):
        line = toks[0].line
        or_alter = toks[1].is_kw("OR")
        name, i = self._module_name(toks, 4 if or_alter else 2)
        if i >= len(toks) or not toks[i].is_op("("):
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, line)
        end = _group_end(toks, i)
        params = []
        for g in _split_commas(toks[i + 1:end - 1]) if end - i > 2 else []:
            if not g or g[0].kind != VAR:
                raise syntax_error(g[0].text if g else ",", line)
            k = 2 if len(g) > 1 and g[1].is_kw("AS") else 1
            ct, k = parse_type(g, k)
            default = None
            if k < len(g) and g[k].is_op("="):
                default = " ".join(t.text for t in g[k + 1:])
            elif k < len(g):
                raise syntax_error(g[k].text, line)
            params.append([g[0].text.lower(), Translator.type_text(ct), default])
        i = end
        if i >= len(toks) or not toks[i].is_kw("RETURNS"):
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, line)
        if i + 1 < len(toks) and (toks[i + 1].is_kw("TABLE") or toks[i + 1].kind == VAR):
            raise unsupported("Table-valued functions are not supported by the stand-in.", line)
        ct, i = parse_type(toks, i + 1)
        if i < len(toks) and toks[i].is_kw("WITH"):
            i += 1
            while i < len(toks) and toks[i].kind == IDENT and not toks[i].is_kw("AS", "BEGIN"):
                i += 1
                if i < len(toks) and toks[i].is_op(","):
                    i += 1
        if i < len(toks) and toks[i].is_kw("AS"):
            i += 1
        if i >= len(toks) or not toks[i].is_kw("BEGIN") or not toks[-1].is_kw("END"):
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, line)
        body = " ".join(t.text for t in toks[i:])
        self.compile_module_body(body, [p[0] for p in params])
        self._store_module(toks, "_standin_functions", "FN", name, alter, or_alter,
                           "(name, params, returns, body) VALUES (?, ?, ?, ?)",
                           (name, json.dumps(params), Translator.type_text(ct), body))

    def _store_module(self, toks, table, kind, name, alter, or_alter, columns_sql, values):
        line = toks[0].line
        existing = self.module_kind(name)
        if existing is not None and existing != kind:
            if alter:
                raise SqlError(2714 if or_alter else 208, "There is already an object named '%s' in the database."
                               % name if or_alter else "Invalid object name '%s'." % name, 16, 1, line)
            raise SqlError(2714, "There is already an object named '%s' in the database." % name, 16, 3, line)
        if existing == kind and not alter and not or_alter:
            raise SqlError(2714, "There is already an object named '%s' in the database." % name, 16, 3, line)
        if existing is None and alter and not or_alter:
            raise SqlError(208, "Invalid object name '%s'." % name, 16, 1, line)
        self.execute("INSERT OR REPLACE INTO main.%s %s" % (table, columns_sql), toks, values)
        self.resp.done()

    def drop_module(self, toks, kind, i, if_exists):
        table = {"FUNCTION": "_standin_functions", "TRIGGER": "_standin_triggers"}[kind]
        for group in _split_commas(toks[i:]):
            if not group:
                raise syntax_error(",", toks[0].line)
            name, _ = self._module_name(group, 0)
            cur = self.execute("DELETE FROM main.%s WHERE name = ?" % table, toks, (name,))
            if cur.rowcount == 0 and not if_exists:
                raise SqlError(3701, "Cannot drop the %s '%s', because it does not exist or you do not have "
                                     "permission." % (kind.lower(), name), 11, 5, toks[0].line)
        self.resp.done()

    def function_return_type(self, name):
        try:
            row = self.conn.execute("SELECT returns FROM main._standin_functions WHERE name = ?", (name,)).fetchone()
        except sqlite3.Error:
            return None
        if row is None:
            return None
        tname, length, precision, scale = parse_type_text(row[0])
        return ColumnType(tname, length, precision, scale)

    def call_function(self, name, args):
        """Runs a scalar function for SQLite (standin_udf): its parameters as variables, its RETURN's value."""
        row = self.conn.execute("SELECT params, returns, body FROM main._standin_functions WHERE name = ?",
                                (name,)).fetchone()
        if row is None:
            raise SqlError(4121, 'Cannot find either column "dbo" or the user-defined function or aggregate '
                                 '"dbo.%s", or the name is ambiguous.' % name, 16, 1)
        params = json.loads(row[0])
        if len(args) > len(params):
            raise SqlError(8144, "Procedure or function dbo.%s has too many arguments specified." % name, 16, 2)
        if len(args) < len(params):
            raise SqlError(313, "An insufficient number of arguments were supplied for the procedure or function "
                                "dbo.%s." % name, 16, 3)
        if self.nesting >= MAX_NESTING:
            raise SqlError(217, "Maximum stored procedure, function, trigger, or view nesting level exceeded "
                                "(limit 32).", 16, 1)
        variables = {}
        for (pname, type_text, _), value in zip(params, args):
            tname, length, precision, scale = parse_type_text(type_text)
            ct = ColumnType(tname, length, precision, scale)
            variables[pname] = [ct, self.coerce(ct, value)]
        saved_vars, saved_resp = self.vars, self.resp
        self.vars = variables
        self.resp = _Silent()
        self.nesting += 1
        value = None
        try:
            for s in parse_batch(row[2]):
                self.run_statement(s)
        except ReturnFromBatch as r:
            value = r.value
        finally:
            self.nesting -= 1
            self.vars, self.resp = saved_vars, saved_resp
        tname, length, precision, scale = parse_type_text(row[1])
        return self.coerce(ColumnType(tname, length, precision, scale), value)

    # ------------------------------------------------------------ triggers

    def create_trigger(self, toks, alter=False):
        line = toks[0].line
        or_alter = toks[1].is_kw("OR")
        name, i = self._module_name(toks, 4 if or_alter else 2)
        if i >= len(toks) or not toks[i].is_kw("ON"):
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, line)
        if i + 1 < len(toks) and toks[i + 1].is_kw("DATABASE", "ALL"):
            raise unsupported("DDL triggers are not supported by the stand-in.", line)
        target, i = self._target(toks, i + 1)
        td = self.table_def(target.schema, target.value)
        if td is None or target.value.startswith("#"):
            raise SqlError(8197, "The object '%s' does not exist or is invalid for this operation." % target.value,
                           16, 1, line)
        if i < len(toks) and toks[i].is_kw("WITH"):
            i += 2
        if i < len(toks) and toks[i].is_kw("INSTEAD"):
            raise unsupported("INSTEAD OF triggers are not supported by the stand-in.", line)
        if i >= len(toks) or not toks[i].is_kw("AFTER", "FOR"):
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, line)
        i += 1
        events = []
        while i < len(toks) and toks[i].is_kw("INSERT", "UPDATE", "DELETE"):
            events.append(toks[i].upper)
            i += 1
            if i < len(toks) and toks[i].is_op(","):
                i += 1
        if not events:
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, line)
        if i + 2 < len(toks) and toks[i].is_kw("NOT") and toks[i + 1].is_kw("FOR"):
            i += 3
        if i >= len(toks) or not toks[i].is_kw("AS") or i + 1 >= len(toks):
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, line)
        body = " ".join(t.text for t in toks[i + 1:])
        self.compile_module_body(body, [])
        self._store_module(toks, "_standin_triggers", "TR", name, alter, or_alter,
                           "(name, tbl, events, body) VALUES (?, ?, ?, ?)",
                           (name, td.name, ",".join(sorted(set(events))), body))

    def triggers_for(self, table, event):
        try:
            rows = self.conn.execute("SELECT name, events, body FROM main._standin_triggers WHERE tbl = ? "
                                     "ORDER BY rowid", (table,)).fetchall()
        except sqlite3.Error:
            return []
        return [(n, b) for n, e, b in rows if event in e.split(",") and n.lower() not in self.active_triggers]

    def dml_target(self, toks):
        """The table an INSERT, UPDATE or DELETE changes (its name in the current database), or None."""
        kw = toks[0].upper
        i = 1
        if i < len(toks) and toks[i].is_kw("TOP"):
            i += 1
            if i < len(toks) and toks[i].is_op("("):
                i = _group_end(toks, i)
        if i < len(toks) and toks[i].is_kw("INTO" if kw == "INSERT" else "FROM"):
            i += 1
        if i >= len(toks) or not toks[i].is_name:
            return None
        k = i
        while k + 2 < len(toks) and toks[k + 1].is_op(".") and toks[k + 2].is_name:
            k += 2
        if k > i + 1 and toks[k - 2].value.lower() not in ("dbo", "") and toks[i].value.lower() != (
                self.db or "").lower():
            return None
        name = toks[k].value
        if name.startswith("#"):
            return None
        if self.table_def(None, name) is None and kw in ("UPDATE", "DELETE"):
            # UPDATE alias SET ... FROM table alias / DELETE alias FROM table alias
            for j in range(k + 1, len(toks) - 1):
                if toks[j + 1].is_name and toks[j + 1].value.lower() == name.lower() and toks[j].is_name:
                    return toks[j].value
                if j + 2 < len(toks) and toks[j + 1].is_kw("AS") and toks[j + 2].value.lower() == name.lower() \
                        and toks[j].is_name:
                    return toks[j].value
        return name

    def run_with_triggers(self, toks, handler):
        """Runs a data change; then the AFTER triggers of its table for its kind, with inserted and deleted."""
        kw = toks[0].upper
        table = self.dml_target(toks)
        triggers = self.triggers_for(table, kw) if table else []
        if not triggers:
            return handler(toks)
        td = self.table_def(None, table)
        if self.nesting >= MAX_NESTING:
            raise SqlError(217, "Maximum stored procedure, function, trigger, or view nesting level exceeded "
                                "(limit 32).", 16, 1, toks[0].line)
        level = self.nesting
        cols = [c.name for c in td.columns]
        col_list = ", ".join(q(c) for c in cols)
        ins, dele, ids = ("_standin_inserted_%d" % level, "_standin_deleted_%d" % level,
                          "_standin_rowids_%d" % level)
        capture = []
        c = self.conn
        savepoint = "standin_trigger_%d" % level
        firing = False
        c.execute("SAVEPOINT %s" % savepoint)
        try:
            for tmp in (ins, dele):
                c.execute("DROP TABLE IF EXISTS temp.%s" % q(tmp))
                c.execute("CREATE TEMP TABLE %s (%s)" % (q(tmp), col_list))
            c.execute("DROP TABLE IF EXISTS temp.%s" % q(ids))
            c.execute("CREATE TEMP TABLE %s (r INTEGER)" % q(ids))
            old_values = ", ".join("OLD.%s" % q(n) for n in cols)
            if kw in ("INSERT", "UPDATE"):
                capture.append("_standin_capture_new_%d" % level)
                c.execute("CREATE TEMP TRIGGER %s AFTER %s ON main.%s FOR EACH ROW BEGIN INSERT INTO %s "
                          "VALUES (NEW.rowid); END" % (q(capture[-1]), kw, q(td.name), q(ids)))
            if kw in ("UPDATE", "DELETE"):
                capture.append("_standin_capture_old_%d" % level)
                c.execute("CREATE TEMP TRIGGER %s AFTER %s ON main.%s FOR EACH ROW BEGIN INSERT INTO %s "
                          "VALUES (%s); END" % (q(capture[-1]), kw, q(td.name), q(dele), old_values))
            real_done = self.resp.done
            held = []
            self.resp.done = lambda *a, **k: held.append((a, k))
            try:
                handler(toks)
            finally:
                self.resp.done = real_done
                for name in capture:
                    c.execute("DROP TRIGGER IF EXISTS temp.%s" % q(name))
            count, scope_identity = self.rowcount, self.scope_identity
            if kw in ("INSERT", "UPDATE"):
                c.execute("INSERT INTO temp.%s SELECT %s FROM main.%s WHERE rowid IN (SELECT r FROM temp.%s)" % (
                    q(ins), col_list, q(td.name), q(ids)))
            firing = True
            for name, body in triggers:
                self.fire(name, body, ins, dele, toks[0].line)
            c.execute("RELEASE %s" % savepoint)
        except BaseException as e:
            try:
                c.execute("ROLLBACK TO %s" % savepoint)
                c.execute("RELEASE %s" % savepoint)
            except sqlite3.Error:
                pass
            if isinstance(e, SqlError) and firing:
                e.ends_batch = True  # an error in a trigger: the statement and the transaction are undone
                e.rollback = True
            raise
        finally:
            for tmp in (ids,):
                try:
                    c.execute("DROP TABLE IF EXISTS temp.%s" % q(tmp))
                except sqlite3.Error:
                    pass
        self.rowcount, self.scope_identity = count, scope_identity
        for a, k in held:
            self.resp.done(*a, **k)

    def fire(self, name, body, ins, dele, line):
        """Runs one trigger's body with inserted and deleted as views on this level's captured rows."""
        c = self.conn
        level = self.nesting
        outer = self.trigger_views[-1] if self.trigger_views else None
        self.trigger_views.append((ins, dele))
        self.active_triggers.add(name.lower())
        saved_vars, saved_nocount = self.vars, self.nocount
        self.vars = {}
        self.nesting += 1
        try:
            self._point_trigger_views(ins, dele)
            for s in parse_batch(body):
                self.run_statement(s)
        except ReturnFromBatch:
            pass
        finally:
            self.nesting = level
            self.vars, self.nocount = saved_vars, saved_nocount  # SET options end with the trigger
            self.active_triggers.discard(name.lower())
            self.trigger_views.pop()
            if outer is not None:
                self._point_trigger_views(*outer)
            else:
                for v in ("inserted", "deleted"):
                    c.execute("DROP VIEW IF EXISTS temp.%s" % v)
                for tmp in (ins, dele):
                    c.execute("DROP TABLE IF EXISTS temp.%s" % q(tmp))

    def _point_trigger_views(self, ins, dele):
        c = self.conn
        for view, tmp in (("inserted", ins), ("deleted", dele)):
            c.execute("DROP VIEW IF EXISTS temp.%s" % view)
            c.execute("CREATE TEMP VIEW %s AS SELECT * FROM temp.%s" % (view, q(tmp)))

    # ------------------------------------------------------------ sp_rename

    def proc_sp_rename(self, args, line):
        a = self._named(args, ["objname", "newname", "objtype"])
        objname, newname = a.get("objname"), a.get("newname")
        objtype = str(a.get("objtype") or "").strip().upper() or None
        if not objname or not newname:
            raise SqlError(15248, "Either the parameter @objname is ambiguous or the claimed @objtype (%s) is wrong."
                           % (objtype or "(null)"), 11, 1, line)
        parts = [p.strip().strip("[]") for p in str(objname).split(".")]
        newname = str(newname).strip()
        if objtype == "COLUMN":
            if len(parts) < 2:
                raise SqlError(15248, "Either the parameter @objname is ambiguous or the claimed @objtype (COLUMN) "
                                      "is wrong.", 11, 1, line)
            self.rename_column(parts[-2], parts[-1], newname, line)
        elif objtype in (None, "OBJECT"):
            self.rename_table(parts[-1], newname, objtype, line)
        else:
            raise unsupported("sp_rename of a %s is not supported by the stand-in." % objtype, line)
        self.resp.info(15477, "Caution: Changing any part of an object name could break scripts and stored "
                              "procedures.", self.server.name, 1, 10, line)
        return 0

    def rename_column(self, table, old, new, line):
        td = self.table_def(None, table)
        col = td.column(old) if td is not None else None
        if col is None:
            raise SqlError(15248, "Either the parameter @objname is ambiguous or the claimed @objtype (COLUMN) is "
                                  "wrong.", 11, 1, line)
        if td.column(new) is not None and new.lower() != old.lower():
            raise SqlError(15335, "Error: The new name '%s' is already in use as a COLUMN name and would cause a "
                                  "duplicate that is not permitted." % new, 11, 1, line)
        old_name = col.name
        self.conn.execute("ALTER TABLE main.%s RENAME COLUMN %s TO %s" % (q(td.name), q(old_name), q(new)))
        col.name = new
        for other in td.columns:
            if other.computed_tsql is not None:
                other.computed_tsql = _rename_in_sql(other.computed_tsql, old_name, new)
                other.computed = self.computed_expression(significant(tokenize(other.computed_tsql)), td.columns)[0]
            other.checks = [(n, _rename_in_sql(sql, old_name, new)) for n, sql in other.checks]
        for k in td.constraints:
            k.columns = [new if c.lower() == old_name.lower() else c for c in k.columns]
            if k.sql:
                k.sql = _rename_in_sql(k.sql, old_name, new)
        td.indexes = [(n, u, [new if c.lower() == old_name.lower() else c for c in cols])
                      for n, u, cols in td.indexes]
        self.execute("UPDATE main._standin_tables SET def = ? WHERE name = ?", None, (td.to_json(), td.name))

    def rename_table(self, old, new, objtype, line):
        td = self.table_def(None, old)
        kind = self.module_kind(old)
        if td is None or kind != "U":
            if kind is not None:
                raise unsupported("sp_rename of a view or module is not supported by the stand-in.", line)
            raise SqlError(15225, "No item by the name of '%s' could be found in the current database '%s', given "
                                  "that @itemtype was input as '%s'." % (old, self.db, objtype or "(null)"),
                           11, 1, line)
        if self.module_kind(new) is not None and new.lower() != old.lower():
            raise SqlError(15335, "Error: The new name '%s' is already in use as a object name and would cause a "
                                  "duplicate that is not permitted." % new, 11, 1, line)
        c = self.conn
        for trig in ("_standin_identity_", "_standin_identity_x_"):
            c.execute("DROP TRIGGER IF EXISTS main.%s" % q(trig + td.name))
        for iname, _, _ in td.indexes:
            c.execute("DROP INDEX IF EXISTS main.%s" % q(td.name + "." + iname))
        c.execute("ALTER TABLE main.%s RENAME TO %s" % (q(td.name), q(new)))
        c.execute("DELETE FROM main._standin_tables WHERE name = ?", (td.name,))
        c.execute("UPDATE main._standin_identity SET tbl = ? WHERE tbl = ?", (new, td.name))
        c.execute("UPDATE main._standin_triggers SET tbl = ? WHERE tbl = ?", (new, td.name))
        td.name = new
        self._after_table_change(td, "main", None)


class _Silent:
    """The reply of a function's body: a scalar function sends nothing to the client."""

    def token(self, data):
        pass

    def done(self, *args, **kwargs):
        pass

    def info(self, *args, **kwargs):
        pass

    def error(self, *args, **kwargs):
        pass


