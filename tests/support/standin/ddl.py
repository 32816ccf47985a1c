"""DDL and the catalog: tables, indexes, views and procedures created, altered and dropped, and what the
catalog tells about them (sys.* and INFORMATION_SCHEMA views, OBJECT_ID, COL_LENGTH)."""

import json
import sqlite3

from . import tds
from .arith import compile_arithmetic
from .catalog import (KNOWN_TYPES, TYPE_SYNONYMS, ColumnDef, Constraint, TableDef, has_column_reference, infer_type,
                      parse_type, q, sql_literal)
from .functions import name_id
from .tds import ColumnType
from .translate import Translator, _group_end, _split_commas
from .tsql import IDENT, NUM, QIDENT, VAR, SqlError, significant, syntax_error, tokenize, unsupported


def server_definition(text):
    """A computed column's expression as SQL Server keeps it in sys.computed_columns: names in brackets, every
    number in parentheses, the whole in parentheses, no blanks ("(([a]/(100))*[b])")."""
    toks = significant(tokenize(text))
    out = []
    for i, t in enumerate(toks):
        if t.kind in (IDENT, QIDENT) and not (i + 1 < len(toks) and toks[i + 1].is_op("(")):
            out.append("[%s]" % t.value.replace("]", "]]"))
        elif t.kind == NUM and not (0 < i < len(toks) - 1 and toks[i - 1].is_op("(") and toks[i + 1].is_op(")")):
            out.append("(%s)" % t.text)
        else:
            out.append(t.text)
    body = "".join(out)
    wrapped = bool(toks) and toks[0].is_op("(") and _group_end(toks, 0) == len(toks)
    return body if wrapped else "(%s)" % body


INTERNAL_TABLES = ("_standin_tables", "_standin_identity", "_standin_procs", "_standin_functions",
                   "_standin_triggers")


class DdlMixin:
    """CREATE / ALTER / DROP of schema objects and the catalog's answers."""

    def object_id(self, name, kind=None):
        if name is None:
            return None
        parts = [p.strip("[]") for p in str(name).split(".")]
        obj = parts[-1]
        if len(parts) >= 3 and parts[-3] and parts[-3].lower() != (self.db or "").lower():
            return None
        if obj.lower() in INTERNAL_TABLES:
            return None
        if obj.startswith("#"):
            row = self.conn.execute("SELECT type FROM temp.sqlite_master WHERE type = 'table' AND name = ? "
                                    "COLLATE NOCASE", (obj,)).fetchone()
            found = "U" if row is not None else None
        else:
            found = self.module_kind(obj)
        if found is None:
            return None
        if kind is not None and str(kind).strip().upper() != found:
            return None
        return name_id(obj)

    def object_name(self, ident):
        if ident is None:
            return None
        names = [r[0] for r in self.conn.execute("SELECT name FROM main.sqlite_master WHERE type IN ('table','view')")]
        for table in ("_standin_procs", "_standin_functions", "_standin_triggers"):
            names += [r[0] for r in self.conn.execute("SELECT name FROM main.%s" % table)]
        for name in names:
            if name_id(name) == ident and name.lower() not in INTERNAL_TABLES:
                return name
        return None

    def ident_current(self, table):
        if table is None:
            return None
        obj = str(table).split(".")[-1].strip("[]")
        schema = "temp" if obj.startswith("#") else "main"
        try:
            row = self.conn.execute("SELECT last, seed FROM %s._standin_identity WHERE tbl = ?" % schema,
                                    (obj,)).fetchone()
        except sqlite3.Error:
            return None
        if row is None:
            return None
        return row[0] if row[0] is not None else row[1]

    def col_length(self, table, column):
        if table is None or column is None:
            return None
        parts = [p.strip("[]") for p in str(table).split(".")]
        td = self.table_def(None, parts[-1])
        col = td.column(str(column)) if td else None
        if col is None:
            return None
        t = col.type
        sizes = {"int": 4, "bigint": 8, "smallint": 2, "tinyint": 1, "bit": 1, "float": 8, "real": 4, "money": 8,
                 "smallmoney": 4, "datetime": 8, "smalldatetime": 4, "date": 3, "time": 5, "uniqueidentifier": 16}
        if t.name in sizes:
            return sizes[t.name]
        if t.name in ("decimal", "numeric"):
            return tds.decimal_storage(t.precision or 18)
        if t.length == -1:
            return -1
        return (t.length or 1) * (2 if t.is_unicode else 1)

    def schema_of(self, schema, name):
        if schema:
            return schema
        return "temp" if name.startswith("#") else "main"

    def table_def(self, schema, name):
        schema = self.schema_of(schema, name)
        if schema == "temp" and not name.startswith("#"):
            return None
        try:
            row = self.conn.execute("SELECT def FROM %s._standin_tables WHERE name = ?" % q(schema),
                                    (name,)).fetchone()
        except sqlite3.Error:
            return None
        return TableDef.from_json(row[0]) if row else None

    def system_view(self, schema, obj):
        o = obj.lower()
        c = self.conn
        if schema == "sys" and o == "databases":
            c.execute("CREATE TEMP TABLE IF NOT EXISTS _standin_sys_databases (name NVARCHAR(128) COLLATE NOCASE, "
                      "database_id INT, create_date DATETIME, compatibility_level TINYINT, "
                      "collation_name NVARCHAR(128), state TINYINT, state_desc NVARCHAR(60), "
                      "physical_database_name NVARCHAR(128))")
            c.execute("DELETE FROM temp._standin_sys_databases")
            for e in self.server.registry.snapshot():
                c.execute("INSERT INTO temp._standin_sys_databases VALUES (?, ?, ?, 160, "
                          "'SQL_Latin1_General_CP1_CI_AS', 0, 'ONLINE', ?)",
                          (e["name"], e["id"], e.get("created"), e["name"]))
            return "temp._standin_sys_databases"
        if schema == "sys" and o == "dm_exec_connections":
            # One row per live connection; encrypt_option is TRUE only when the whole session travels in TLS (a
            # connection whose login alone was encrypted says FALSE, as on SQL Server).
            c.execute("CREATE TEMP TABLE IF NOT EXISTS _standin_sys_dm_exec_connections (session_id INT, "
                      "net_transport NVARCHAR(40), protocol_type NVARCHAR(40), encrypt_option NVARCHAR(40), "
                      "auth_scheme NVARCHAR(40), client_net_address VARCHAR(48))")
            c.execute("DELETE FROM temp._standin_sys_dm_exec_connections")
            with self.server.lock:
                live = [s for s in self.server.sessions.values() if not s.gone]
            for s in live:
                c.execute("INSERT INTO temp._standin_sys_dm_exec_connections VALUES (?, 'TCP', 'TSQL', ?, 'SQL', ?)",
                          (s.spid, "TRUE" if s.encryption == tds.TLS_SESSION else "FALSE", s.client_address))
            return "temp._standin_sys_dm_exec_connections"
        if schema == "sys" and o == "master_files":
            c.execute("CREATE TEMP TABLE IF NOT EXISTS _standin_sys_master_files (database_id INT, file_id INT, "
                      "type TINYINT, type_desc NVARCHAR(60), name NVARCHAR(128), physical_name NVARCHAR(260))")
            c.execute("DELETE FROM temp._standin_sys_master_files")
            for e in self.server.registry.snapshot():
                c.execute("INSERT INTO temp._standin_sys_master_files VALUES (?, 1, 0, 'ROWS', ?, ?)",
                          (e["id"], e["name"], e["data"]))
                c.execute("INSERT INTO temp._standin_sys_master_files VALUES (?, 2, 1, 'LOG', ?, ?)",
                          (e["id"], e["name"] + "_log", e["log"]))
            return "temp._standin_sys_master_files"
        if schema == "sys" and o == "computed_columns":
            # The computed columns of the current database with their definitions in SQL Server's own form.
            c.execute("CREATE TEMP TABLE IF NOT EXISTS _standin_sys_computed_columns (object_id INT, "
                      "name NVARCHAR(128) COLLATE NOCASE, column_id INT, definition NVARCHAR(4000), "
                      "is_persisted BIT)")
            c.execute("DELETE FROM temp._standin_sys_computed_columns")
            for name, text in c.execute("SELECT name, def FROM main._standin_tables").fetchall():
                td = TableDef.from_json(text)
                for number, col in enumerate(td.columns, 1):
                    if col.computed:
                        c.execute("INSERT INTO temp._standin_sys_computed_columns VALUES (?, ?, ?, ?, 0)",
                                  (name_id(name), col.name, number, server_definition(col.computed_tsql or "")))
            return "temp._standin_sys_computed_columns"
        user_tables = ("FROM main.sqlite_master m WHERE m.type = '%s' AND m.name NOT LIKE '\\_standin%%' ESCAPE '\\' "
                       "AND m.name NOT LIKE 'sqlite\\_%%' ESCAPE '\\'")
        views = {
            ("sys", "tables"): "SELECT m.name AS name, standin_name_id(m.name) AS object_id, 1 AS schema_id, "
                               "'U' AS type, 'USER_TABLE' AS type_desc " + user_tables % "table",
            ("sys", "views"): "SELECT m.name AS name, standin_name_id(m.name) AS object_id, 1 AS schema_id, "
                              "'V' AS type, 'VIEW' AS type_desc " + user_tables % "view",
            ("sys", "objects"): "SELECT m.name AS name, standin_name_id(m.name) AS object_id, 1 AS schema_id, "
                                "CASE m.type WHEN 'table' THEN 'U' ELSE 'V' END AS type, CASE m.type WHEN 'table' "
                                "THEN 'USER_TABLE' ELSE 'VIEW' END AS type_desc, 0 AS parent_object_id "
                                "FROM main.sqlite_master m "
                                "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE '\\_standin%' ESCAPE '\\' "
                                "AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' UNION ALL "
                                "SELECT name, standin_name_id(name), 1, 'P', 'SQL_STORED_PROCEDURE', 0 "
                                "FROM main._standin_procs UNION ALL "
                                "SELECT name, standin_name_id(name), 1, 'FN', 'SQL_SCALAR_FUNCTION', 0 "
                                "FROM main._standin_functions UNION ALL "
                                "SELECT name, standin_name_id(name), 1, 'TR', 'SQL_TRIGGER', standin_name_id(tbl) "
                                "FROM main._standin_triggers",
            ("sys", "procedures"): "SELECT name, standin_name_id(name) AS object_id, 1 AS schema_id, 'P' AS type, "
                                   "'SQL_STORED_PROCEDURE' AS type_desc FROM main._standin_procs",
            ("sys", "triggers"): "SELECT name, standin_name_id(name) AS object_id, standin_name_id(tbl) AS parent_id, "
                                 "'TR' AS type, 'SQL_TRIGGER' AS type_desc, 0 AS is_disabled "
                                 "FROM main._standin_triggers",
            ("sys", "schemas"): "SELECT 'dbo' AS name, 1 AS schema_id",
            ("sys", "columns"): "SELECT standin_name_id(m.name) AS object_id, p.name AS name, p.cid + 1 AS column_id, "
                                "CASE WHEN p.type LIKE '% IDENTITY%' THEN 1 ELSE 0 END AS is_identity, "
                                "CASE WHEN p.hidden IN (2, 3) THEN 1 ELSE 0 END AS is_computed, "
                                "1 - p.\"notnull\" AS is_nullable FROM main.sqlite_master m, "
                                "pragma_table_xinfo(m.name, 'main') p WHERE m.type IN ('table', 'view') "
                                "AND m.name NOT LIKE '\\_standin%' ESCAPE '\\' AND m.name NOT LIKE 'sqlite\\_%' "
                                "ESCAPE '\\'",
            ("information_schema", "tables"): "SELECT standin_db_name() AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, "
                                              "m.name AS TABLE_NAME, CASE m.type WHEN 'table' THEN 'BASE TABLE' "
                                              "ELSE 'VIEW' END AS TABLE_TYPE FROM main.sqlite_master m WHERE m.type "
                                              "IN ('table', 'view') AND m.name NOT LIKE '\\_standin%' ESCAPE '\\' "
                                              "AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
            ("information_schema", "columns"): "SELECT standin_db_name() AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, "
                                               "m.name AS TABLE_NAME, p.name AS COLUMN_NAME, p.cid + 1 AS "
                                               "ORDINAL_POSITION, CASE WHEN p.\"notnull\" THEN 'NO' ELSE 'YES' END "
                                               "AS IS_NULLABLE, standin_type_name(p.type) AS DATA_TYPE "
                                               "FROM main.sqlite_master m, pragma_table_xinfo(m.name, 'main') p "
                                               "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE '\\_standin%' "
                                               "ESCAPE '\\' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
        }
        sql = views.get((schema, o))
        if sql is None:
            return None
        name = "_standin_%s_%s" % (schema, o)
        c.execute("CREATE TEMP VIEW IF NOT EXISTS %s AS %s" % (q(name), sql))
        return "temp." + q(name)

    def st_create(self, toks):
        if len(toks) < 2:
            raise syntax_error("CREATE", toks[0].line)
        w = toks[1].upper if toks[1].kind == IDENT else ""
        if w == "TABLE":
            return self.create_table(toks)
        if w == "DATABASE":
            return self.create_database(toks)
        if w in ("UNIQUE", "CLUSTERED", "NONCLUSTERED", "INDEX"):
            return self.create_index(toks)
        if w == "VIEW":
            return self.create_view(toks)
        if w in ("PROC", "PROCEDURE") or (w == "OR" and len(toks) > 3 and toks[3].is_kw("PROC", "PROCEDURE")):
            return self.create_procedure(toks)
        if w == "FUNCTION" or (w == "OR" and len(toks) > 3 and toks[3].is_kw("FUNCTION")):
            return self.create_function(toks)
        if w == "TRIGGER" or (w == "OR" and len(toks) > 3 and toks[3].is_kw("TRIGGER")):
            return self.create_trigger(toks)
        raise unsupported("CREATE %s is not supported by the stand-in." % toks[1].text, toks[0].line)

    def parse_column(self, toks, table_cols, line):
        """One column definition (tokens of one comma-separated element)."""
        name = toks[0].value
        i = 1
        if i < len(toks) and toks[i].is_kw("AS"):
            expr = toks[i + 1:]
            while expr and expr[-1].is_kw("PERSISTED", "NULL", "NOT"):
                expr = expr[:-1]
            sql, ct = self.computed_expression(expr, table_cols)
            text = " ".join(t.text for t in expr)
            return ColumnDef(name, ct, computed=sql, computed_tsql=text), []
        ct, i = parse_type(toks, i)
        col = ColumnDef(name, ct)
        constraints = []
        cname = None
        while i < len(toks):
            t = toks[i]
            if t.is_kw("IDENTITY"):
                seed, incr = 1, 1
                i += 1
                if i < len(toks) and toks[i].is_op("("):
                    end = _group_end(toks, i)
                    nums = [x for x in toks[i + 1:end - 1] if not x.is_op(",")]
                    vals = []
                    k = 0
                    while k < len(nums):
                        neg = nums[k].is_op("-")
                        if neg:
                            k += 1
                        vals.append(-int(nums[k].text) if neg else int(nums[k].text))
                        k += 1
                    if len(vals) == 2:
                        seed, incr = vals
                    i = end
                if ct.name not in ("int", "bigint", "smallint", "tinyint", "decimal", "numeric"):
                    raise SqlError(2749, "Identity column '%s' must be of data type int, bigint, smallint, tinyint, "
                                         "or decimal or numeric with a scale of 0, and constrained to be "
                                         "nonnullable." % name, 16, 2, line)
                ct.identity = (seed, incr)
                ct.nullable = False
                col.notnull = True
            elif t.is_kw("NOT") and i + 1 < len(toks) and toks[i + 1].is_kw("NULL"):
                col.notnull = True
                ct.nullable = False
                i += 2
            elif t.is_kw("NULL"):
                i += 1
            elif t.is_kw("CONSTRAINT") and i + 1 < len(toks):
                cname = toks[i + 1].value
                i += 2
            elif t.is_kw("PRIMARY") and i + 1 < len(toks) and toks[i + 1].is_kw("KEY"):
                i += 2
                i = self._skip_index_options(toks, i)
                constraints.append(Constraint(cname or "PK__%s" % name, "PRIMARY KEY", [name]))
                col.notnull = True
                ct.nullable = False
                cname = None
            elif t.is_kw("UNIQUE"):
                i = self._skip_index_options(toks, i + 1)
                constraints.append(Constraint(cname or "UQ__%s" % name, "UNIQUE", [name]))
                cname = None
            elif t.is_kw("DEFAULT"):
                i += 1
                start = i
                if i < len(toks) and toks[i].is_op("("):
                    i = _group_end(toks, i)
                else:
                    if i < len(toks) and toks[i].is_op("-"):
                        i += 1
                    i += 1
                    if i < len(toks) and toks[i].is_op("("):
                        i = _group_end(toks, i)
                col.default = self.translator().translate(toks[start:i])
                col.default_name = cname
                cname = None
            elif t.is_kw("CHECK"):
                if i + 1 >= len(toks) or not toks[i + 1].is_op("("):
                    raise syntax_error("CHECK", line)
                end = _group_end(toks, i + 1)
                col.checks.append((cname or "CK__%s" % name, self.translator().translate(toks[i + 2:end - 1])))
                cname = None
                i = end
            elif t.is_kw("REFERENCES", "FOREIGN"):
                i += 1
                while i < len(toks) and not toks[i].is_kw("CONSTRAINT", "NOT", "NULL", "DEFAULT", "CHECK",
                                                          "PRIMARY", "UNIQUE"):
                    i += 1
                cname = None
            elif t.is_kw("COLLATE"):
                i += 2
            elif t.is_kw("ROWGUIDCOL", "SPARSE", "FILESTREAM", "CLUSTERED", "NONCLUSTERED"):
                i += 1
            elif t.is_kw("WITH") or t.is_kw("ON"):
                i = self._skip_index_options(toks, i)
            else:
                raise syntax_error(t.text, t.line)
        return col, constraints

    def computed_expression(self, expr, table_cols):
        """(SQLite text, type) of a computed column's expression: arithmetic as SQL Server computes it where the
        expression is plain arithmetic on columns and numbers, else the translated expression."""
        lookup = {c.name.lower(): c.type for c in table_cols}
        ct = infer_type(expr, lambda parts: lookup.get(parts[-1].lower()), functions=self.function_return_type)
        compiled = compile_arithmetic(expr, lambda name: lookup.get(name.lower()))
        if compiled is not None:
            sql, typed = compiled
            ct = ct or typed
        else:
            sql = self.translator().translate(expr)
        if ct is None:
            ct = ColumnType("float") if any(t.is_op("/") for t in expr) else ColumnType("int")
        ct.computed = True
        return sql, ct

    @staticmethod
    def _skip_index_options(toks, i):
        while i < len(toks):
            t = toks[i]
            if t.is_kw("CLUSTERED", "NONCLUSTERED", "ASC", "DESC"):
                i += 1
            elif t.is_kw("WITH") and i + 1 < len(toks) and toks[i + 1].is_op("("):
                i = _group_end(toks, i + 1)
            elif t.is_kw("WITH") and i + 1 < len(toks) and toks[i + 1].is_kw("FILLFACTOR"):
                i += 4
            elif t.is_kw("ON") and i + 1 < len(toks) and toks[i + 1].is_name:
                i += 2
                if i < len(toks) and toks[i].is_op("("):
                    i = _group_end(toks, i)
            else:
                break
        return i

    def parse_table_constraint(self, toks, line):
        i = 0
        cname = None
        if toks[0].is_kw("CONSTRAINT"):
            cname = toks[1].value
            i = 2
        t = toks[i]
        if t.is_kw("PRIMARY", "UNIQUE"):
            kind = "PRIMARY KEY" if t.upper == "PRIMARY" else "UNIQUE"
            i += 2 if kind == "PRIMARY KEY" else 1
            i = self._skip_index_options(toks, i)
            if i >= len(toks) or not toks[i].is_op("("):
                raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, line)
            end = _group_end(toks, i)
            cols = [c[0].value for c in _split_commas(toks[i + 1:end - 1]) if c]
            return Constraint(cname or ("PK__" if kind == "PRIMARY KEY" else "UQ__") + "_".join(cols), kind, cols)
        if t.is_kw("CHECK"):
            end = _group_end(toks, i + 1)
            return Constraint(cname or "CK__check", "CHECK", [], self.translator().translate(toks[i + 2:end - 1]))
        if t.is_kw("FOREIGN"):
            return Constraint(cname or "FK__", "FOREIGN KEY", [], None)
        if t.is_kw("DEFAULT"):
            return ("DEFAULT", cname, toks[i + 1:])
        raise syntax_error(t.text, line)

    def create_table(self, toks):
        if len(toks) < 4:
            raise syntax_error(toks[-1].text, toks[0].line)
        target, i = self._target(toks, 2)
        if i >= len(toks) or not toks[i].is_op("("):
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, toks[0].line)
        end = _group_end(toks, i)
        name = target.value
        td = TableDef(name)
        for element in _split_commas(toks[i + 1:end - 1]):
            if not element:
                raise syntax_error(")", toks[0].line)
            if element[0].is_kw("CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"):
                k = self.parse_table_constraint(element, toks[0].line)
                if isinstance(k, Constraint) and k.kind != "FOREIGN KEY":
                    td.constraints.append(k)
                continue
            if not element[0].is_name:
                raise syntax_error(element[0].text, element[0].line)
            col, ks = self.parse_column(element, td.columns, toks[0].line)
            if td.column(col.name) is not None:
                raise SqlError(2705, "Column names in each table must be unique. Column name '%s' in table '%s' is "
                                     "specified more than once." % (col.name, name), 16, 4, toks[0].line)
            td.columns.append(col)
            td.constraints.extend(ks)
        if sum(1 for c in td.columns if c.type.identity) > 1:
            raise SqlError(2744, "Multiple identity columns specified for table '%s'. Only one identity column per "
                                 "table is allowed." % name, 16, 2, toks[0].line)
        if sum(1 for k in td.constraints if k.kind == "PRIMARY KEY") > 1:
            raise SqlError(8110, "Cannot add multiple PRIMARY KEY constraints to table '%s'." % name, 16, 0,
                           toks[0].line)
        for k in td.constraints:
            for c in k.columns:
                col = td.column(c)
                if col is None:
                    raise SqlError(1911, "Column name '%s' does not exist in the target table or view." % c, 16, 1,
                                   toks[0].line)
                if k.kind == "PRIMARY KEY":
                    col.notnull = True
                    col.type.nullable = False
        if target.schema is None and self._exists(name):
            raise SqlError(2714, "There is already an object named '%s' in the database." % name, 16, 6,
                           toks[0].line)
        self.create_table_from_def(td, toks, target.schema)
        self.resp.done()

    def create_table_from_def(self, td, toks, schema=None):
        schema = self.schema_of(schema, td.name)
        if schema == "temp":
            self._ensure_internal(self.conn, "temp")
        sql = td.ddl(td.name, None if schema == "main" else schema)
        if schema == "temp":
            sql = sql.replace("CREATE TABLE temp.", "CREATE TEMP TABLE ", 1).replace('CREATE TABLE "temp".',
                                                                                     "CREATE TEMP TABLE ", 1)
        self.execute(sql, toks)
        self._after_table_change(td, schema, toks)

    def _after_table_change(self, td, schema, toks):
        s = q(schema)
        self.execute("INSERT OR REPLACE INTO %s._standin_tables (name, def) VALUES (?, ?)" % s, toks,
                     (td.name, td.to_json()))
        ident = td.identity_column()
        tname = td.name
        if ident is not None:
            seed, incr = ident.type.identity
            self.execute("INSERT OR IGNORE INTO %s._standin_identity (tbl, seed, incr, last) VALUES (?, ?, ?, NULL)"
                         % s, toks, (tname, seed, incr))
            self.execute("UPDATE %s._standin_identity SET seed = ?, incr = ? WHERE tbl = ?" % s, toks,
                         (seed, incr, tname))
            col = q(ident.name)
            lit = sql_literal(tname)
            temp = "TEMP " if schema == "temp" else ""
            prefix = "" if schema in ("main", "temp") else s + "."
            self.execute("DROP TRIGGER IF EXISTS %s%s" % (prefix, q("_standin_identity_" + tname)), toks)
            self.execute("DROP TRIGGER IF EXISTS %s%s" % (prefix, q("_standin_identity_x_" + tname)), toks)
            self.execute(
                "CREATE %sTRIGGER %s%s AFTER INSERT ON %s FOR EACH ROW WHEN NEW.%s IS NULL BEGIN "
                "UPDATE _standin_identity SET last = CASE WHEN last IS NULL THEN seed ELSE last + incr END "
                "WHERE tbl = %s; "
                "UPDATE %s SET %s = (SELECT last FROM _standin_identity WHERE tbl = %s) WHERE rowid = NEW.rowid; "
                "SELECT standin_note_identity((SELECT last FROM _standin_identity WHERE tbl = %s)); END"
                % (temp, prefix, q("_standin_identity_" + tname), q(tname), col, lit, q(tname), col, lit, lit), toks)
            self.execute(
                "CREATE %sTRIGGER %s%s AFTER INSERT ON %s FOR EACH ROW WHEN NEW.%s IS NOT NULL BEGIN "
                "UPDATE _standin_identity SET last = CASE WHEN last IS NULL OR (incr > 0 AND NEW.%s > last) "
                "OR (incr < 0 AND NEW.%s < last) THEN NEW.%s ELSE last END WHERE tbl = %s; "
                "SELECT standin_note_identity(NEW.%s); END"
                % (temp, prefix, q("_standin_identity_x_" + tname), q(tname), col, col, col, col, lit, col), toks)
        for iname, unique, cols in td.indexes:
            self.execute("CREATE %sINDEX IF NOT EXISTS %s%s ON %s (%s)" % (
                "UNIQUE " if unique else "", "" if schema in ("main",) else s + ".", q(tname + "." + iname),
                q(tname), ", ".join(q(c) for c in cols)), toks)

    def create_index(self, toks):
        i = 1
        unique = False
        while i < len(toks) and toks[i].is_kw("UNIQUE", "CLUSTERED", "NONCLUSTERED"):
            unique = unique or toks[i].upper == "UNIQUE"
            i += 1
        if i + 3 >= len(toks) or not toks[i].is_kw("INDEX") or not toks[i + 2].is_kw("ON"):
            raise syntax_error(toks[min(i + 2, len(toks) - 1)].text, toks[0].line)
        iname = toks[i + 1].value
        target, k = self._target(toks, i + 3)
        td = self.table_def(target.schema, target.value)
        if td is None:
            raise SqlError(1088, "Cannot find the object \"%s\" because it does not exist or you do not have "
                                 "permissions." % target.value, 16, 12, toks[0].line)
        if k >= len(toks) or not toks[k].is_op("("):
            raise syntax_error(toks[k].text if k < len(toks) else toks[-1].text, toks[0].line)
        end = _group_end(toks, k)
        cols = [c[0].value for c in _split_commas(toks[k + 1:end - 1]) if c]
        for c in cols:
            if td.column(c) is None:
                raise SqlError(1911, "Column name '%s' does not exist in the target table or view." % c, 16, 1,
                               toks[0].line)
        if any(x[0].lower() == iname.lower() for x in td.indexes):
            raise SqlError(1913, "The operation failed because an index or statistics with name '%s' already "
                                 "exists on table 'dbo.%s'." % (iname, td.name), 16, 1, toks[0].line)
        td.indexes.append((iname, unique, cols))
        schema = self.schema_of(target.schema, target.value)
        self._after_table_change(td, schema, toks)
        self.resp.done()

    def create_view(self, toks):
        target, i = self._target(toks, 2)
        if i >= len(toks) or not toks[i].is_kw("AS"):
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, toks[0].line)
        if self._exists(target.value):
            raise SqlError(2714, "There is already an object named '%s' in the database." % target.value, 16, 3,
                           toks[0].line)
        t = self.translator().select(toks[i + 1:])
        self.execute("CREATE VIEW %s AS %s" % (target.text, t.sql), toks)
        self.resp.done()

    def st_drop(self, toks):
        if len(toks) < 3:
            raise syntax_error(toks[-1].text, toks[0].line)
        w = toks[1].upper if toks[1].kind == IDENT else ""
        i = 2
        if_exists = False
        if i + 1 < len(toks) and toks[i].is_kw("IF") and toks[i + 1].is_kw("EXISTS"):
            if_exists = True
            i += 2
        if w == "DATABASE":
            return self.drop_database(toks, i, if_exists)
        if w in ("TABLE", "VIEW"):
            for group in _split_commas(toks[i:]):
                target, _ = self._target(group, 0)
                schema = self.schema_of(target.schema, target.value)
                row = self.conn.execute("SELECT type, name FROM %s.sqlite_master WHERE name = ? COLLATE NOCASE AND "
                                        "type IN ('table','view')" % q(schema), (target.value,)).fetchone()
                if row is None or row[0] != w.lower() or row[1].lower() in INTERNAL_TABLES:
                    if if_exists:
                        continue
                    raise SqlError(3701, "Cannot drop the %s '%s', because it does not exist or you do not have "
                                         "permission." % (w.lower(), target.value), 11, 5, toks[0].line)
                self.execute("DROP %s %s" % (w, target.text), toks)
                if w == "TABLE":
                    self.execute("DELETE FROM %s._standin_tables WHERE name = ?" % q(schema), toks, (row[1],))
                    self.execute("DELETE FROM %s._standin_identity WHERE tbl = ?" % q(schema), toks, (row[1],))
            self.resp.done()
            return
        if w == "INDEX":
            for group in _split_commas(toks[i:]):
                if len(group) >= 3 and group[1].is_kw("ON"):
                    iname = group[0].value
                    target, _ = self._target(group, 2)
                else:
                    tr = self.translator()
                    names = [t for t in group if t.is_name]
                    if len(names) < 2:
                        raise syntax_error(group[-1].text, toks[0].line)
                    iname = names[-1].value
                    target = tr.collapse_names([names[-2]])[0]
                td = self.table_def(getattr(target, "schema", None), target.value)
                if td is None or not any(x[0].lower() == iname.lower() for x in td.indexes):
                    if if_exists:
                        continue
                    raise SqlError(3701, "Cannot drop the index '%s.%s', because it does not exist or you do not "
                                         "have permission." % (target.value, iname), 11, 7, toks[0].line)
                td.indexes = [x for x in td.indexes if x[0].lower() != iname.lower()]
                schema = self.schema_of(getattr(target, "schema", None), target.value)
                self.execute("DROP INDEX %s.%s" % (q(schema), q(td.name + "." + iname)), toks)
                self.execute("UPDATE %s._standin_tables SET def = ? WHERE name = ?" % q(schema), toks,
                             (td.to_json(), td.name))
            self.resp.done()
            return
        if w in ("PROCEDURE", "PROC"):
            for group in _split_commas(toks[i:]):
                target, _ = self._target(group, 0)
                cur = self.execute("DELETE FROM _standin_procs WHERE name = ?", toks, (target.value,))
                if cur.rowcount == 0 and not if_exists:
                    raise SqlError(3701, "Cannot drop the procedure '%s', because it does not exist or you do not "
                                         "have permission." % target.value, 11, 1, toks[0].line)
            self.resp.done()
            return
        if w in ("FUNCTION", "TRIGGER"):
            return self.drop_module(toks, w, i, if_exists)
        if w in ("SCHEMA", "LOGIN", "USER", "STATISTICS"):
            if if_exists:
                self.resp.done()
                return
            raise SqlError(3701, "Cannot drop the %s '%s', because it does not exist or you do not have "
                                 "permission." % (w.lower(), toks[i].value if i < len(toks) else ""), 11, 5,
                           toks[0].line)
        raise syntax_error(toks[1].text, toks[0].line)

    def st_alter(self, toks):
        if len(toks) < 3:
            raise syntax_error(toks[-1].text, toks[0].line)
        if toks[1].is_kw("DATABASE"):
            name = toks[2].value
            if self.server.registry.get(name) is None:
                raise SqlError(5011, "User does not have permission to alter database '%s', the database does not "
                                     "exist, or the database is not in a state that allows access checks." % name,
                               14, 5, toks[0].line)
            raise unsupported("ALTER DATABASE is not supported by the stand-in.", toks[0].line)
        if toks[1].is_kw("PROC", "PROCEDURE"):
            return self.create_procedure(toks, alter=True)
        if toks[1].is_kw("FUNCTION"):
            return self.create_function(toks, alter=True)
        if toks[1].is_kw("TRIGGER"):
            return self.create_trigger(toks, alter=True)
        if not toks[1].is_kw("TABLE"):
            raise unsupported("ALTER %s is not supported by the stand-in." % toks[1].text, toks[0].line)
        target, i = self._target(toks, 2)
        td = self.table_def(target.schema, target.value)
        if td is None:
            raise SqlError(4902, 'Cannot find the object "%s" because it does not exist or you do not have '
                                 'permissions.' % target.value, 16, 1, toks[0].line)
        if i >= len(toks):
            raise syntax_error(toks[-1].text, toks[0].line)
        action = toks[i]
        line = toks[0].line
        if action.is_kw("ADD"):
            for element in _split_commas(toks[i + 1:]):
                if not element:
                    raise syntax_error(",", line)
                if element[0].is_kw("CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"):
                    k = self.parse_table_constraint(element, line)
                    if isinstance(k, tuple):
                        _, cname, rest = k
                        if len(rest) < 3 or not rest[-2].is_kw("FOR"):
                            raise syntax_error(rest[-1].text if rest else "DEFAULT", line)
                        col = td.column(rest[-1].value)
                        if col is None:
                            raise SqlError(1752, "Column '%s' in table '%s' is invalid for creating a default "
                                                 "constraint." % (rest[-1].value, td.name), 16, 0, line)
                        col.default = self.translator().translate(rest[:-2])
                        col.default_name = cname
                    elif k.kind != "FOREIGN KEY":
                        if k.kind == "PRIMARY KEY" and td.primary_key() is not None:
                            raise SqlError(1779, "Table '%s' already has a primary key defined on it." % td.name,
                                           16, 0, line)
                        for c in k.columns:
                            if td.column(c) is None:
                                raise SqlError(1911, "Column name '%s' does not exist in the target table or "
                                                     "view." % c, 16, 1, line)
                        td.constraints.append(k)
                    continue
                if element[0].is_kw("COLUMN"):
                    element = element[1:]
                col, ks = self.parse_column(element, td.columns, line)
                if td.column(col.name) is not None:
                    raise SqlError(2705, "Column names in each table must be unique. Column name '%s' in table '%s' "
                                         "is specified more than once." % (col.name, td.name), 16, 4, line)
                if col.computed is not None:
                    self._check_computed(td, col, element, line)
                if col.notnull and col.default is None and not col.type.identity and self._has_rows(target):
                    raise SqlError(4901, "ALTER TABLE only allows columns to be added that can contain nulls, or "
                                         "have a DEFAULT definition specified, or the column being added is an "
                                         "identity or timestamp column, or alternatively if none of the previous "
                                         "conditions are satisfied the table must be empty to allow addition of "
                                         "this column. Column '%s' cannot be added to non-empty table '%s' because "
                                         "it does not satisfy these conditions." % (col.name, td.name), 16, 1, line)
                if col.type.identity and td.identity_column() is not None:
                    raise SqlError(2744, "Multiple identity columns specified for table '%s'. Only one identity "
                                         "column per table is allowed." % td.name, 16, 2, line)
                td.columns.append(col)
                td.constraints.extend(ks)
            self.rebuild(target, td, toks, fill_new=True)
        elif action.is_kw("DROP"):
            j = i + 1
            if j < len(toks) and toks[j].is_kw("COLUMN"):
                j += 1
                if j + 1 < len(toks) and toks[j].is_kw("IF") and toks[j + 1].is_kw("EXISTS"):
                    j += 2
                for group in _split_commas(toks[j:]):
                    if len(group) != 1 or not group[0].is_name:
                        raise syntax_error(group[-1].text if group else ",", line)
                    self._drop_column(td, group[0].value, line)
            else:
                if j < len(toks) and toks[j].is_kw("CONSTRAINT"):
                    j += 1
                for group in _split_commas(toks[j:]):
                    if not group:
                        raise syntax_error(",", line)
                    cname = group[-1].value
                    before = len(td.constraints)
                    td.constraints = [k for k in td.constraints if k.name.lower() != cname.lower()]
                    found = len(td.constraints) != before
                    for c in td.columns:
                        if c.default_name and c.default_name.lower() == cname.lower():
                            c.default = None
                            c.default_name = None
                            found = True
                        n_checks = len(c.checks)
                        c.checks = [x for x in c.checks if x[0].lower() != cname.lower()]
                        found = found or len(c.checks) != n_checks
                    if not found:
                        raise SqlError(3728, "'%s' is not a constraint." % cname, 16, 1, line)
            self.rebuild(target, td, toks)
        elif action.is_kw("ALTER") and i + 2 < len(toks) and toks[i + 1].is_kw("COLUMN"):
            cname = toks[i + 2].value
            col = td.column(cname)
            if col is None:
                raise SqlError(4924, "ALTER TABLE ALTER COLUMN failed because column '%s' does not exist in table "
                                     "'%s'." % (cname, td.name), 16, 1, line)
            if col.computed is not None:
                raise SqlError(4928, "Cannot alter column '%s' because it is 'COMPUTED'." % col.name, 16, 1, line)
            ct, k = parse_type(toks, i + 3)
            notnull = False
            if k + 1 < len(toks) and toks[k].is_kw("NOT") and toks[k + 1].is_kw("NULL"):
                notnull = True
            ct.identity = col.type.identity
            col.type = ct
            col.notnull = notnull or bool(col.type.identity)
            self.rebuild(target, td, toks, convert=col)
        else:
            raise syntax_error(action.text, line)
        self.resp.done()

    def _has_rows(self, target):
        return self.conn.execute("SELECT 1 FROM %s LIMIT 1" % target.text).fetchone() is not None

    def _check_computed(self, td, col, element, line):
        expr = element[2:]
        for k, t in enumerate(expr):
            if k + 1 < len(expr) and expr[k + 1].is_op("(", "."):
                continue  # a function, or the schema of a user's function
            if t.kind in (QIDENT,) or (t.kind == IDENT and not t.upper in (
                    "NULL", "CASE", "WHEN", "THEN", "ELSE", "END", "AND", "OR", "NOT", "IS", "IN", "LIKE", "AS",
                    "PERSISTED")):
                if t.kind == IDENT and t.upper in ("CAST", "CONVERT"):
                    continue
                if td.column(t.value) is None and not self._is_type_name(t):
                    raise SqlError(207, "Invalid column name '%s'." % t.value, 16, 1, line)

    @staticmethod
    def _is_type_name(t):
        v = t.value.lower()
        return v in KNOWN_TYPES or v in TYPE_SYNONYMS or v == "max"

    def _drop_column(self, td, name, line):
        col = td.column(name)
        if col is None:
            raise SqlError(4924, "ALTER TABLE DROP COLUMN failed because column '%s' does not exist in table '%s'."
                           % (name, td.name), 16, 1, line)
        for other in td.columns:
            if other is not col and other.computed_tsql is not None:
                if has_column_reference(significant(tokenize(other.computed_tsql)), col.name):
                    raise SqlError(5074, "The column '%s' is dependent on column '%s'." % (other.name, col.name),
                                   16, 1, line).also(
                        4922, "ALTER TABLE DROP COLUMN %s failed because one or more objects access this column."
                        % col.name, 16, 9)
        for k in td.constraints:
            if any(c.lower() == col.name.lower() for c in k.columns):
                raise SqlError(5074, "The object '%s' is dependent on column '%s'." % (k.name, col.name), 16, 1,
                               line).also(4922, "ALTER TABLE DROP COLUMN %s failed because one or more objects "
                                                "access this column." % col.name, 16, 9)
        if col.default_name:
            raise SqlError(5074, "The object '%s' is dependent on column '%s'." % (col.default_name, col.name), 16, 1,
                           line).also(4922, "ALTER TABLE DROP COLUMN %s failed because one or more objects access "
                                            "this column." % col.name, 16, 9)
        td.columns.remove(col)
        td.indexes = [x for x in td.indexes if not any(c.lower() == col.name.lower() for c in x[2])]

    def rebuild(self, target, td, toks, fill_new=False, convert=None):
        """Recreates a table from its definition, keeping its rows (SQLite alters little in place)."""
        schema = self.schema_of(target.schema, target.value)
        s = q(schema)
        old = self.conn.execute("SELECT name FROM %s.pragma_table_xinfo(?)" % s, (td.name,)).fetchall()
        old_cols = {r[0].lower() for r in old}
        stored = [c for c in td.columns if c.computed is None and c.name.lower() in old_cols]
        tmp = "_standin_rebuild"
        self.conn.execute("PRAGMA legacy_alter_table=ON")
        self.execute("SAVEPOINT standin_alter", toks)
        try:
            self.execute("DROP TABLE IF EXISTS %s.%s" % (s, q(tmp)), toks)
            sql = td.ddl(tmp, schema)
            self.execute(sql, toks)
            names = ", ".join(q(c.name) for c in stored)
            if stored:
                select = []
                for c in stored:
                    if convert is c:
                        select.append("standin_convert(%s, %s, NULL, 0)" % (
                            sql_literal(Translator.type_text(c.type)), q(c.name)))
                    else:
                        select.append(q(c.name))
                self.execute("INSERT INTO %s.%s (%s) SELECT %s FROM %s.%s" % (s, q(tmp), names, ", ".join(select), s,
                                                                            q(td.name)), toks)
            self.execute("DROP TABLE %s.%s" % (s, q(td.name)), toks)
            self.execute("ALTER TABLE %s.%s RENAME TO %s" % (s, q(tmp), q(td.name)), toks)
            self._after_table_change(td, schema, toks)
            ident = td.identity_column()
            if fill_new and ident is not None and ident.name.lower() not in old_cols:
                seed, incr = ident.type.identity
                rows = self.conn.execute("SELECT rowid FROM %s.%s ORDER BY rowid" % (s, q(td.name))).fetchall()
                value = None
                for n, (rowid,) in enumerate(rows):
                    value = seed + n * incr
                    self.conn.execute("UPDATE %s.%s SET %s = ? WHERE rowid = ?" % (s, q(td.name), q(ident.name)),
                                      (value, rowid))
                self.conn.execute("UPDATE %s._standin_identity SET last = ? WHERE tbl = ?" % s, (value, td.name))
            self.execute("RELEASE standin_alter", toks)
        except BaseException:
            try:
                self.conn.execute("ROLLBACK TO standin_alter")
                self.conn.execute("RELEASE standin_alter")
            except sqlite3.Error:
                pass
            raise
        finally:
            self.conn.execute("PRAGMA legacy_alter_table=OFF")

    def create_procedure(self, toks, alter=False):
        line = toks[0].line
        i = 2
        if toks[1].is_kw("OR"):
            i = 4
        target, i = self._target(toks, i)
        if i < len(toks) and toks[i].is_op(";"):
            i += 2
        params = []
        in_parens = i < len(toks) and toks[i].is_op("(")
        if in_parens:
            end = _group_end(toks, i)
            groups = _split_commas(toks[i + 1:end - 1])
            i = end
        else:
            k = i
            while k < len(toks) and not toks[k].is_kw("AS", "WITH"):
                k += 1
            groups = _split_commas(toks[i:k]) if k > i else []
            i = k
        for g in groups:
            if not g:
                continue
            if g[0].kind != VAR:
                raise syntax_error(g[0].text, line)
            k = 1
            if k < len(g) and g[k].is_kw("AS"):
                k += 1
            ct, k = parse_type(g, k)
            default = None
            has_default = False
            output = False
            while k < len(g):
                if g[k].is_op("="):
                    has_default = True
                    j = k + 1
                    while j < len(g) and not g[j].is_kw("OUT", "OUTPUT", "READONLY"):
                        j += 1
                    default = " ".join(t.text for t in g[k + 1:j])
                    k = j
                elif g[k].is_kw("OUT", "OUTPUT"):
                    output = True
                    k += 1
                else:
                    k += 1
            params.append([g[0].text.lower(), Translator.type_text(ct), has_default, default, output])
        while i < len(toks) and toks[i].is_kw("WITH"):
            i += 2
            while i < len(toks) and toks[i].is_op(","):
                i += 2
        if i >= len(toks) or not toks[i].is_kw("AS"):
            raise syntax_error(toks[i].text if i < len(toks) else toks[-1].text, line)
        body = " ".join(t.text for t in toks[i + 1:])
        self.compile_module_body(body, [p[0] for p in params])
        exists = self.conn.execute("SELECT 1 FROM _standin_procs WHERE name = ?", (target.value,)).fetchone()
        if exists and not alter and not toks[1].is_kw("OR"):
            raise SqlError(2714, "There is already an object named '%s' in the database." % target.value, 16, 3,
                           line)
        if not exists and alter:
            raise SqlError(208, "Invalid object name '%s'." % target.value, 16, 1, line)
        self.execute("INSERT OR REPLACE INTO _standin_procs (name, params, body) VALUES (?, ?, ?)", toks,
                     (target.value, json.dumps(params), body))
        self.resp.done()
