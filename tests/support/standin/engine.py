"""The server's state (the registry of databases in master) and one session's execution of T-SQL batches."""

import datetime
import decimal
import json
import os
import re
import sqlite3
import threading
import time
import urllib.parse

from . import tds
from .catalog import (KNOWN_TYPES, TYPE_SYNONYMS, ColumnDef, Constraint, TableDef, copy_type, has_column_reference,
                      infer_type, parse_type, q, sql_literal, type_of_decl)
from .functions import (convert_value, format_float, name_id, now_text, parse_datetime, parse_type_text, register)
from .tds import ColumnType
from .translate import NameTok, Translator, _group_end, _split_commas
from .tsql import (IDENT, NUM, QIDENT, VAR, SqlError, parse_batch, significant, split_go, syntax_error, tokenize)

VERSION = (16, 0, 1000, 6)
VERSION_TEXT = ("Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 2022 05:58:25 \n\t"
                "Copyright (C) 2022 Microsoft Corporation\n\tDeveloper Edition (64-bit) on Linux "
                "(Molvar test stand-in, SQLite %s)" % sqlite3.sqlite_version)
SYSTEM_DATABASES = ("master", "tempdb", "model", "msdb")
INTERNAL_TABLES = ("_standin_tables", "_standin_identity", "_standin_procs")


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


_DEFAULT = object()


def significant_tokens(text):
    return significant(tokenize(text))


def sqlite_uri(path, mode):
    """A SQLite URI for a file that must already exist (mode rw or ro): no file appears by accident."""
    return "file:%s?mode=%s" % (urllib.parse.quote(os.path.abspath(path)), mode)


def host_path(path):
    """A server-side file path as written in a statement, as a path on this machine."""
    p = path.replace("\\", "/")
    p = re.sub(r"/{2,}", "/", p)
    return p


# ---------------------------------------------------------------- registry

class Registry:
    """master's list of databases: name -> data file and log file. Kept as JSON in the data directory."""

    def __init__(self, data_dir):
        self.data_dir = data_dir
        self.path = os.path.join(data_dir, "master.json")
        self.entries = {}
        if os.path.exists(self.path):
            with open(self.path, "r", encoding="utf-8") as fh:
                for e in json.load(fh)["databases"]:
                    self.entries[e["name"].lower()] = e
        # master, and model: the template that every new database starts as a copy of.
        for name, ident, log in (("master", 1, "mastlog.ldf"), ("model", 3, "modellog.ldf")):
            if name not in self.entries:
                self.entries[name] = {"name": name, "data": os.path.join(data_dir, name + ".mdf"),
                                      "log": os.path.join(data_dir, log), "id": ident, "created": now_text()}
                self.save()
            if not os.path.exists(self.entries[name]["data"]):
                init_database_file(self.entries[name]["data"])
                write_log_file(self.entries[name]["log"], name)

    def save(self):
        tmp = self.path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as fh:
            json.dump({"databases": sorted(self.entries.values(), key=lambda e: e["id"])}, fh, indent=1)
        os.replace(tmp, self.path)

    def get(self, name):
        return self.entries.get((name or "").lower())

    def add(self, name, data, log):
        ids = [e["id"] for e in self.entries.values()]
        new_id = max([4] + ids) + 1
        self.entries[name.lower()] = {"name": name, "data": data, "log": log, "id": new_id, "created": now_text()}
        self.save()

    def remove(self, name):
        self.entries.pop(name.lower(), None)
        self.save()

    def snapshot(self):
        return sorted(list(self.entries.values()), key=lambda e: e["id"])

    def by_id(self, ident):
        for e in list(self.entries.values()):
            if e["id"] == ident:
                return e
        return None


def init_database_file(path, template=None):
    conn = sqlite3.connect(path)
    try:
        if template is not None and os.path.exists(template):
            source = sqlite3.connect(sqlite_uri(template, "ro"), uri=True)
            try:
                source.backup(conn)
            finally:
                source.close()
        conn.execute("CREATE TABLE IF NOT EXISTS _standin_tables (name TEXT PRIMARY KEY COLLATE NOCASE, def TEXT)")
        conn.execute("CREATE TABLE IF NOT EXISTS _standin_identity (tbl TEXT PRIMARY KEY COLLATE NOCASE, seed INT, "
                     "incr INT, last INT)")
        conn.execute("CREATE TABLE IF NOT EXISTS _standin_procs (name TEXT PRIMARY KEY COLLATE NOCASE, params TEXT, "
                     "body TEXT)")
        conn.commit()
    finally:
        conn.close()


def write_log_file(path, name):
    with open(path, "wb") as fh:
        fh.write(("Transaction log of database %s (Molvar test stand-in)\n" % name).encode("utf-8"))


def is_database_file(path):
    try:
        with open(path, "rb") as fh:
            return fh.read(16) == b"SQLite format 3\x00"
    except OSError:
        return False


class Server:
    def __init__(self, data_dir, user, password, verbose=False, log=None):
        self.data_dir = os.path.abspath(data_dir)
        os.makedirs(self.data_dir, exist_ok=True)
        self.user = user
        self.password = password
        self.verbose = verbose
        self.log = log or (lambda *a: None)
        self.lock = threading.RLock()
        self.registry = Registry(self.data_dir)
        self.sessions = {}
        self.next_spid = 51
        self.name = "MOLVARSTANDIN"

    def new_spid(self):
        with self.lock:
            spid = self.next_spid
            self.next_spid += 1
            return spid

    def database_in_use(self, name, except_session=None, grace=1.0):
        """Whether another live session has the database as its current one. A client that has just
        disconnected gets a moment to be noticed, as its logout reaches the server a little later."""
        deadline = time.monotonic() + grace
        while True:
            with self.lock:
                busy = any(s is not except_session and not s.gone and s.db is not None
                           and s.db.lower() == name.lower() for s in self.sessions.values())
            if not busy or time.monotonic() >= deadline:
                return busy
            time.sleep(0.02)


# ---------------------------------------------------------------- responses

class Response:
    """Tokens of one reply; sent in packets as they fill, the last DONE held back to mark it final."""

    def __init__(self, send, packet_size, done_token=tds.TOK_DONE):
        self.send = send
        self.packet_size = packet_size
        self.buf = bytearray()
        self.pending_done = None
        self.packet_id = 1
        self.done_token = done_token
        self.finished = False

    def _flush_pending(self):
        if self.pending_done is not None:
            status, count, token, curcmd = self.pending_done
            self.pending_done = None
            self.buf += tds.done(status | tds.DONE_MORE, count, curcmd, token)

    def token(self, data):
        self._flush_pending()
        self.buf += data
        self._send_full()

    def done(self, status=0, count=None, curcmd=0xC1, token=None):
        self._flush_pending()
        if count is not None:
            status |= tds.DONE_COUNT
        self.pending_done = (status, count or 0, token or self.done_token, curcmd)

    def error(self, e, server_name, proc=""):
        for err in [e] + list(getattr(e, "follow_up", [])):
            self.token(tds.error(err.number, err.state, err.severity, err.text, server_name, proc, err.line))

    def info(self, number, text, server_name, state=1, severity=0, line=1):
        self.token(tds.info(number, state, severity, text, server_name, "", line))

    def _send_full(self):
        room = self.packet_size - 8
        while len(self.buf) > room:
            chunk = bytes(self.buf[:room])
            del self.buf[:room]
            self.send(tds.header(tds.PT_REPLY, 0, len(chunk) + 8, 0, self.packet_id) + chunk)
            self.packet_id = (self.packet_id + 1) & 0xFF

    def finish(self, attention=False, trailer=b""):
        if attention:
            self.pending_done = None
            self.buf += trailer + tds.done(tds.DONE_ATTN)
        else:
            if self.pending_done is not None:
                status, count, token, curcmd = self.pending_done
                self.pending_done = None
                self.buf += tds.done(status, count, curcmd, token)
            elif not trailer:
                self.buf += tds.done(0, 0, 0, self.done_token)
            self.buf += trailer
        self._send_full()
        self.send(tds.header(tds.PT_REPLY, tds.STATUS_EOM, len(self.buf) + 8, 0, self.packet_id) + bytes(self.buf))
        self.buf = bytearray()
        self.finished = True


# ---------------------------------------------------------------- sessions

SET_OPTIONS = {"ANSI_NULLS", "ANSI_PADDING", "ANSI_WARNINGS", "ANSI_NULL_DFLT_ON", "ANSI_NULL_DFLT_OFF",
               "ANSI_DEFAULTS", "QUOTED_IDENTIFIER", "CONCAT_NULL_YIELDS_NULL", "ARITHABORT", "ARITHIGNORE",
               "NUMERIC_ROUNDABORT", "XACT_ABORT", "IMPLICIT_TRANSACTIONS", "CURSOR_CLOSE_ON_COMMIT", "TEXTSIZE",
               "LANGUAGE", "DATEFORMAT", "DATEFIRST", "LOCK_TIMEOUT", "DEADLOCK_PRIORITY", "ROWCOUNT",
               "TRANSACTION", "FMTONLY", "NOEXEC", "PARSEONLY", "SHOWPLAN_ALL", "SHOWPLAN_TEXT", "SHOWPLAN_XML",
               "STATISTICS", "QUERY_GOVERNOR_COST_LIMIT", "CONTEXT_INFO", "FORCEPLAN", "NOCOUNT",
               "IDENTITY_INSERT", "REMOTE_PROC_TRANSACTIONS", "NO_BROWSETABLE", "OFFSETS"}


class Session:
    def __init__(self, server, login):
        self.server = server
        self.spid = server.new_spid()
        self.user_name = login.user
        self.host_name = login.host
        self.app_name = login.app
        self.db = None
        self.conn = None
        self.vars = {}
        self.nocount = False
        self.identity_insert = None
        self.last_identity = None
        self.trancount = 0
        self.rowcount = 0
        self.last_error = 0
        self.textsize = 4096
        self.cancel = threading.Event()
        self.attached = {}
        self.function_error = None
        self.prepared = {}
        self.next_handle = 1
        self.resp = None
        self.gone = False
        # Describe results without running anything: "fmtonly" (SET FMTONLY ON) or "prepare" (sp_prepare).
        self.metadata_only = None

    # ------------------------------------------------------------ connections

    def open_database(self, name):
        entry = self.server.registry.get(name)
        if entry is None:
            return None
        path = entry["data"]
        if not os.path.exists(path):
            raise SqlError(945, "Database '%s' cannot be opened due to inaccessible files or insufficient memory "
                                "or disk space.  See the SQL Server errorlog for details." % entry["name"], 14, 2)
        conn = sqlite3.connect(sqlite_uri(path, "rw"), uri=True,
                               timeout=15, isolation_level=None, check_same_thread=False)
        conn.execute("PRAGMA foreign_keys=OFF")
        # A test server: the files need not survive a power cut, and tests should not wait on the disk.
        conn.execute("PRAGMA synchronous=OFF")
        register(conn, self)
        conn.set_progress_handler(self._progress, 2000)
        self._ensure_internal(conn, "main")
        return entry["name"], conn

    @staticmethod
    def _ensure_internal(conn, schema):
        have = {r[0].lower() for r in conn.execute("SELECT name FROM %s.sqlite_master WHERE type='table'" % q(schema))}
        if "_standin_tables" not in have:
            conn.execute("CREATE TABLE %s._standin_tables (name TEXT PRIMARY KEY COLLATE NOCASE, def TEXT)" % (
                q(schema)))
        if "_standin_identity" not in have:
            conn.execute("CREATE TABLE %s._standin_identity (tbl TEXT PRIMARY KEY COLLATE NOCASE, seed INT, "
                         "incr INT, last INT)" % q(schema))
        if "_standin_procs" not in have and schema != "temp":
            conn.execute("CREATE TABLE %s._standin_procs (name TEXT PRIMARY KEY COLLATE NOCASE, params TEXT, "
                         "body TEXT)" % q(schema))

    def _progress(self):
        return 1 if self.cancel.is_set() else 0

    def use(self, name, line=1, login=False):
        if self.db is not None and self.db.lower() == (name or "").lower() and self.conn is not None:
            return self.db
        opened = self.open_database(name)
        if opened is None:
            if login:
                return None
            raise SqlError(911, "Database '%s' does not exist. Make sure that the name is entered correctly." % name,
                           16, 1, line)
        canonical, conn = opened
        self.close_connection()
        with self.server.lock:
            self.db = canonical
            self.conn = conn
        return canonical

    def close_connection(self):
        if self.conn is not None:
            try:
                self.conn.close()
            except sqlite3.Error:
                pass
        self.conn = None
        self.attached = {}

    def close(self):
        self.close_connection()
        with self.server.lock:
            self.db = None
            self.server.sessions.pop(self.spid, None)

    # ------------------------------------------------------------ facts for functions and translation

    @property
    def current_db(self):
        return self.db

    def db_name_of(self, ident):
        if ident is None:
            return None
        e = self.server.registry.by_id(int(ident))
        return e["name"] if e else None

    def db_id_of(self, name):
        if name is None:
            return None
        e = self.server.registry.get(str(name).strip("[]"))
        return e["id"] if e else None

    def object_id(self, name, kind=None):
        if name is None:
            return None
        parts = [p.strip("[]") for p in str(name).split(".")]
        obj = parts[-1]
        if len(parts) >= 3 and parts[-3] and parts[-3].lower() != (self.db or "").lower():
            return None
        schema = "temp" if obj.startswith("#") else "main"
        row = self.conn.execute("SELECT type FROM %s.sqlite_master WHERE type IN ('table','view') AND name = ? "
                                "COLLATE NOCASE" % schema, (obj,)).fetchone()
        if row is None or obj.lower() in INTERNAL_TABLES:
            return None
        if kind is not None and str(kind).strip().upper() not in (("U",) if row[0] == "table" else ("V",)):
            return None
        return name_id(obj)

    def object_name(self, ident):
        if ident is None:
            return None
        for (name,) in self.conn.execute("SELECT name FROM main.sqlite_master WHERE type IN ('table','view')"):
            if name_id(name) == ident:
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

    def note_identity(self, value):
        self.last_identity = value
        return value

    def server_property(self, prop):
        p = str(prop or "").lower()
        return {"productversion": "16.0.1000.6", "productlevel": "RTM", "edition": "Developer Edition (64-bit)",
                "servername": self.server.name, "machinename": self.server.name, "instancename": None,
                "collation": "SQL_Latin1_General_CP1_CI_AS", "engineedition": 3, "isintegratedsecurityonly": 0,
                "productmajorversion": "16"}.get(p)

    def variable(self, name):
        return self.vars.get(name.lower())

    def global_value(self, name, line=1):
        values = {
            "@@VERSION": VERSION_TEXT, "@@SERVERNAME": self.server.name, "@@SERVICENAME": "MSSQLSERVER",
            "@@SPID": self.spid, "@@TRANCOUNT": self.trancount, "@@ROWCOUNT": self.rowcount,
            "@@ERROR": self.last_error, "@@IDENTITY": self.last_identity, "@@LANGUAGE": "us_english",
            "@@MAX_PRECISION": 38, "@@OPTIONS": 5496, "@@TEXTSIZE": self.textsize, "@@DATEFIRST": 7,
            "@@LANGID": 0, "@@LOCK_TIMEOUT": -1, "@@MAX_CONNECTIONS": 32767,
            "@@MICROSOFTVERSION": (16 << 24) | 1000, "@@NESTLEVEL": 0, "@@DBTS": b"\x00" * 8,
        }
        if name not in values:
            raise SqlError(137, 'Must declare the scalar variable "%s".' % name, 15, 2, line)
        return values[name]

    def attach(self, dbname):
        entry = self.server.registry.get(dbname)
        if entry is None:
            return None
        if entry["name"].lower() == (self.db or "").lower():
            return "main"
        alias = "db_" + entry["name"].lower()
        if alias not in self.attached:
            if not os.path.exists(entry["data"]):
                return None
            self.conn.execute("ATTACH DATABASE ? AS %s" % q(alias), (sqlite_uri(entry["data"], "rw"),))
            self.attached[alias] = entry["name"]
            self._ensure_internal(self.conn, alias)
        return alias

    def detach_all(self):
        for alias in list(self.attached):
            try:
                self.conn.execute("DETACH DATABASE %s" % q(alias))
                del self.attached[alias]
            except sqlite3.Error:
                pass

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
        user_tables = ("FROM main.sqlite_master m WHERE m.type = '%s' AND m.name NOT LIKE '\\_standin%%' ESCAPE '\\' "
                       "AND m.name NOT LIKE 'sqlite\\_%%' ESCAPE '\\'")
        views = {
            ("sys", "tables"): "SELECT m.name AS name, standin_name_id(m.name) AS object_id, 1 AS schema_id, "
                               "'U' AS type, 'USER_TABLE' AS type_desc " + user_tables % "table",
            ("sys", "views"): "SELECT m.name AS name, standin_name_id(m.name) AS object_id, 1 AS schema_id, "
                              "'V' AS type, 'VIEW' AS type_desc " + user_tables % "view",
            ("sys", "objects"): "SELECT m.name AS name, standin_name_id(m.name) AS object_id, 1 AS schema_id, "
                                "CASE m.type WHEN 'table' THEN 'U' ELSE 'V' END AS type, CASE m.type WHEN 'table' "
                                "THEN 'USER_TABLE' ELSE 'VIEW' END AS type_desc FROM main.sqlite_master m "
                                "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE '\\_standin%' ESCAPE '\\' "
                                "AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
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

    # ------------------------------------------------------------ errors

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

    # ------------------------------------------------------------ running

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

    # ------------------------------------------------------------ USE / SET / DECLARE / misc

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
                raise SqlError(50000, "Table and cursor variables are not supported by the stand-in.", 16, 1,
                               toks[0].line)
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

    def st_checkpoint(self, toks):
        self.resp.done()

    def st_grant(self, toks):
        self.resp.done()

    st_deny = st_grant
    st_revoke = st_grant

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

    # ------------------------------------------------------------ transactions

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

    # ------------------------------------------------------------ queries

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
                    return decimal.Decimal(repr(v))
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

    # ------------------------------------------------------------ data changes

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
        if cols is not None and rest[0].is_kw("VALUES"):
            for group in _split_commas(rest[1:]):
                if group and group[0].is_op("("):
                    n = len(_split_commas(group[1:-1]))
                    if n != len(cols):
                        raise SqlError(110 if n < len(cols) else 109,
                                       "There are fewer columns in the INSERT statement than values specified in "
                                       "the VALUES clause. The number of values in the VALUES clause must match "
                                       "the number of columns specified in the INSERT statement." if n > len(cols)
                                       else "There are more columns in the INSERT statement than values specified "
                                            "in the VALUES clause. The number of values in the VALUES clause must "
                                            "match the number of columns specified in the INSERT statement.",
                                       15, 1, toks[0].line)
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
                raise SqlError(50000, "Assigning variables in UPDATE is not supported by the stand-in.", 16, 1, line)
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

    # ------------------------------------------------------------ tables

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
        if w in ("SCHEMA", "LOGIN", "USER", "ROLE", "STATISTICS"):
            self.resp.done()
            return
        raise SqlError(50000, "CREATE %s is not supported by the stand-in." % toks[1].text, 16, 1, toks[0].line)

    def parse_column(self, toks, table_cols, line):
        """One column definition (tokens of one comma-separated element)."""
        name = toks[0].value
        i = 1
        if i < len(toks) and toks[i].is_kw("AS"):
            expr = toks[i + 1:]
            while expr and expr[-1].is_kw("PERSISTED", "NULL", "NOT"):
                expr = expr[:-1]
            lookup = {c.name.lower(): c.type for c in table_cols}
            ct = infer_type(expr, lambda parts: lookup.get(parts[-1].lower()))
            if ct is None:
                ct = ColumnType("float") if any(t.is_op("/") for t in expr) else ColumnType("int")
            ct.computed = True
            tr = self.translator()
            sql = tr.translate(expr)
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
        if w in ("FUNCTION", "TRIGGER", "SCHEMA", "LOGIN", "USER", "STATISTICS"):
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
            self.resp.done()
            return
        if toks[1].is_kw("PROC", "PROCEDURE"):
            return self.create_procedure(toks, alter=True)
        if not toks[1].is_kw("TABLE"):
            raise SqlError(50000, "ALTER %s is not supported by the stand-in." % toks[1].text, 16, 1, toks[0].line)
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
        for t in expr:
            if t.kind in (QIDENT,) or (t.kind == IDENT and not t.upper in (
                    "NULL", "CASE", "WHEN", "THEN", "ELSE", "END", "AND", "OR", "NOT", "IS", "IN", "LIKE", "AS",
                    "PERSISTED") and not (expr.index(t) + 1 < len(expr) and expr[expr.index(t) + 1].is_op("("))):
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

    # ------------------------------------------------------------ databases

    def _filespecs(self, toks, i):
        """Reads ( NAME = x, FILENAME = 'p', ... ) groups; returns (list of dicts, next index)."""
        specs = []
        while i < len(toks) and toks[i].is_op("("):
            end = _group_end(toks, i)
            file_spec = {}
            for part in _split_commas(toks[i + 1:end - 1]):
                if len(part) >= 3 and part[0].is_name and part[1].is_op("="):
                    file_spec[part[0].value.upper()] = part[2].value if len(part) == 3 else " ".join(
                        t.text for t in part[2:])
                elif part:
                    raise syntax_error(part[0].text, part[0].line)
            specs.append(file_spec)
            i = end
            if i < len(toks) and toks[i].is_op(","):
                i += 1
                if i < len(toks) and toks[i].is_kw("FILEGROUP"):
                    i += 2
        return specs, i

    def create_database(self, toks):
        line = toks[0].line
        if len(toks) < 3 or not toks[2].is_name:
            raise syntax_error(toks[-1].text, line)
        name = toks[2].value
        i = 3
        data_specs, log_specs = [], []
        attach = False
        while i < len(toks):
            t = toks[i]
            if t.is_kw("ON"):
                i += 1
                if i < len(toks) and toks[i].is_kw("PRIMARY"):
                    i += 1
                data_specs, i = self._filespecs(toks, i)
                if not data_specs:
                    raise syntax_error(toks[i].text if i < len(toks) else "ON", line)
            elif t.is_kw("LOG") and i + 1 < len(toks) and toks[i + 1].is_kw("ON"):
                log_specs, i = self._filespecs(toks, i + 2)
                if not log_specs:
                    raise syntax_error(toks[i].text if i < len(toks) else "ON", line)
            elif t.is_kw("COLLATE"):
                i += 2
            elif t.is_kw("FOR") and i + 1 < len(toks) and toks[i + 1].is_kw("ATTACH", "ATTACH_REBUILD_LOG"):
                attach = True
                i += 2
            elif t.is_kw("WITH", "CONTAINMENT"):
                break
            else:
                raise syntax_error(t.text, t.line)
        if len(name) > 128:
            raise SqlError(103, "The identifier that starts with '%s' is too long. Maximum length is 128." % name[:128],
                           15, 4, line)
        files = [s.get("FILENAME") for s in data_specs + log_specs]
        if attach:
            self.attach_database(name, [f for f in files if f], line)
            self.resp.done()
            return
        with self.server.lock:
            if self.server.registry.get(name) is not None or name.lower() in SYSTEM_DATABASES:
                raise SqlError(1801, "Database '%s' already exists. Choose a different database name." % name, 16, 3,
                               line)
            if not data_specs and any(c in name for c in "/\\:\0"):
                raise SqlError(5105, "A file activation error occurred. The physical file name '%s.mdf' may be "
                                     "incorrect. Diagnose and correct additional errors, and retry the operation." %
                               name, 16, 2, line).also(
                    1802, "CREATE DATABASE failed. Some file names listed could not be created. Check related "
                          "errors.", 16, 1)
            if not data_specs:
                data_orig = os.path.join(self.server.data_dir, name + ".mdf")
            else:
                data_orig = data_specs[0].get("FILENAME")
            if not log_specs:
                base = os.path.splitext(data_orig)[0] if data_specs else os.path.join(self.server.data_dir, name)
                log_orig = base + "_log.ldf"
            else:
                log_orig = log_specs[0].get("FILENAME")
            if not data_orig or not log_orig:
                raise syntax_error(")", line)
            created = []
            paths = []
            for orig in (data_orig, log_orig):
                path = host_path(orig)
                if not os.path.isabs(path):
                    raise SqlError(5105, "A file activation error occurred. The physical file name '%s' may be "
                                         "incorrect. Diagnose and correct additional errors, and retry the "
                                         "operation." % orig, 16, 2, line).also(
                        1802, "CREATE DATABASE failed. Some file names listed could not be created. Check related "
                              "errors.", 16, 1)
                if not os.path.isdir(os.path.dirname(path) or "/"):
                    raise SqlError(5133, 'Directory lookup for the file "%s" failed with the operating system error '
                                         '3(The system cannot find the path specified.).' % orig, 16, 1, line).also(
                        1802, "CREATE DATABASE failed. Some file names listed could not be created. Check related "
                              "errors.", 16, 1)
                if os.path.exists(path) or path in paths:
                    raise SqlError(5170, "Cannot create file '%s' because it already exists. Change the file path or "
                                         "the file name, and retry the operation." % orig, 16, 1, line).also(
                        1802, "CREATE DATABASE failed. Some file names listed could not be created. Check related "
                              "errors.", 16, 1)
                paths.append(path)
            try:
                created.append(paths[0])
                init_database_file(paths[0], self.server.registry.get("model")["data"])
                write_log_file(paths[1], name)
                created.append(paths[1])
            except (OSError, sqlite3.Error) as exc:
                for p in created:
                    try:
                        os.remove(p)
                    except OSError:
                        pass
                raise SqlError(5123, "CREATE FILE encountered operating system error 5(Access is denied.) while "
                                     "attempting to open or create the physical file '%s'." % (
                                         data_orig if not created else log_orig), 16, 1, line).also(
                    1802, "CREATE DATABASE failed. Some file names listed could not be created. Check related "
                          "errors.", 16, 1) from exc
            self.server.registry.add(name, paths[0], paths[1])
        self.resp.done()

    def drop_database(self, toks, i, if_exists):
        line = toks[0].line
        names = _split_commas(toks[i:])
        for group in names:
            if len(group) != 1 or not group[0].is_name:
                raise syntax_error(group[-1].text if group else ",", line)
            name = group[0].value
            with self.server.lock:
                entry = self.server.registry.get(name)
                if entry is None:
                    if if_exists:
                        continue
                    raise SqlError(3701, "Cannot drop the database '%s', because it does not exist or you do not have "
                                         "permission." % name, 11, 1, line)
                if entry["name"].lower() in SYSTEM_DATABASES:
                    raise SqlError(3708, "Cannot drop the database '%s' because it is a system database." %
                                   entry["name"], 16, 1, line)
                if self.server.database_in_use(entry["name"]):
                    raise SqlError(3702, 'Cannot drop database "%s" because it is currently in use.' % entry["name"],
                                   16, 4, line)
                self._release(entry["name"])
                self.server.registry.remove(entry["name"])
                for p in (entry["data"], entry["log"], entry["data"] + "-journal"):
                    try:
                        os.remove(p)
                    except OSError:
                        pass
        self.resp.done()

    def _release(self, name):
        for alias, db in list(self.attached.items()):
            if db.lower() == name.lower():
                try:
                    self.conn.execute("DETACH DATABASE %s" % q(alias))
                except sqlite3.Error:
                    pass
                del self.attached[alias]

    def attach_database(self, name, files, line):
        with self.server.lock:
            if self.server.registry.get(name) is not None or name.lower() in SYSTEM_DATABASES:
                raise SqlError(1801, "Database '%s' already exists. Choose a different database name." % name, 16, 3,
                               line)
            if not files:
                raise SqlError(1828, "The logical file name \"%s\" is already in use. Choose a different name." %
                               name, 16, 2, line)
            used = {}
            for e in self.server.registry.entries.values():
                used[os.path.realpath(e["data"])] = e["name"]
                used[os.path.realpath(e["log"])] = e["name"]
            paths = []
            for orig in files:
                path = host_path(orig)
                if not os.path.isabs(path) or not os.path.isfile(path):
                    raise SqlError(5120, 'Unable to open the physical file "%s". Operating system error 2: "2(The '
                                         'system cannot find the file specified.)".' % orig, 16, 101, line)
                if os.path.realpath(path) in used:
                    raise SqlError(5120, 'Unable to open the physical file "%s". Operating system error 32: "32(The '
                                         'process cannot access the file because it is being used by another '
                                         'process.)".' % orig, 16, 101, line)
                paths.append(path)
            data = paths[0]
            if not is_database_file(data):
                raise SqlError(5172, "The header for file '%s' is not a valid database file header. The FileSize "
                                     "property is incorrect." % files[0], 16, 15, line)
            if len(paths) > 1:
                log = paths[1]
            else:
                log = os.path.splitext(data)[0] + "_log.ldf"
                if not os.path.exists(log):
                    write_log_file(log, name)
            self.server.registry.add(name, data, log)

    # ------------------------------------------------------------ procedures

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
                for chunk in split_go(str(text or "")):
                    self.run_list(parse_batch(chunk))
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

    def proc_sp_detach_db(self, args, line):
        a = self._named(args, ["dbname", "skipchecks", "keepfulltextindexfile"])
        name = a.get("dbname")
        if not name:
            raise SqlError(201, "Procedure or function 'sp_detach_db' expects parameter '@dbname', which was not "
                                "supplied.", 16, 4, line)
        name = str(name)
        with self.server.lock:
            entry = self.server.registry.get(name)
            if entry is None:
                raise SqlError(15010, "The database '%s' does not exist. Supply a valid database name. To see "
                                      "available databases, use sys.databases." % name, 16, 1, line)
            if entry["name"].lower() in SYSTEM_DATABASES:
                raise SqlError(7940, "System databases master, model, msdb, and tempdb cannot be detached.", 16, 1,
                               line)
            if self.server.database_in_use(entry["name"]):
                raise SqlError(3703, "Cannot detach the database '%s' because it is currently in use." %
                               entry["name"], 16, 2, line)
            self._release(entry["name"])
            self.server.registry.remove(entry["name"])
        return 0

    def proc_sp_attach_db(self, args, line):
        a = self._named(args, ["dbname"] + ["filename%d" % n for n in range(1, 17)])
        name = a.get("dbname")
        if not name:
            raise SqlError(201, "Procedure or function 'sp_attach_db' expects parameter '@dbname', which was not "
                                "supplied.", 16, 4, line)
        files = [str(a["filename%d" % n]) for n in range(1, 17) if a.get("filename%d" % n)]
        if not files:
            raise SqlError(201, "Procedure or function 'sp_attach_db' expects parameter '@filename1', which was not "
                                "supplied.", 16, 4, line)
        self.attach_database(str(name), files, line)
        return 0

    def proc_sp_executesql(self, args, line):
        if not args:
            raise SqlError(201, "Procedure or function 'sp_executesql' expects parameter '@statement', which was "
                                "not supplied.", 16, 4, line)
        statement = str(args[0][1] or "")
        variables = self.declare_parameters(str(args[1][1]) if len(args) > 1 and args[1][1] else "", args[2:], line)
        saved = self.vars
        self.vars = variables
        try:
            for chunk in split_go(statement):
                self.run_list(parse_batch(chunk))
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
        return 0

    # ------------------------------------------------------------ stored procedures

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
        exists = self.conn.execute("SELECT 1 FROM _standin_procs WHERE name = ?", (target.value,)).fetchone()
        if exists and not alter and not toks[1].is_kw("OR"):
            raise SqlError(2714, "There is already an object named '%s' in the database." % target.value, 16, 3,
                           line)
        if not exists and alter:
            raise SqlError(208, "Invalid object name '%s'." % target.value, 16, 1, line)
        self.execute("INSERT OR REPLACE INTO _standin_procs (name, params, body) VALUES (?, ?, ?)", toks,
                     (target.value, json.dumps(params), body))
        self.resp.done()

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
        saved = self.vars
        self.vars = variables
        status = 0
        try:
            for chunk in split_go(body):
                self.run_list(parse_batch(chunk))
        except ReturnFromBatch as r:
            status = r.value or 0
        finally:
            self.vars = saved
        for n, var in outputs.items():
            pname = args[n][0] or (params[n][0] if n < len(params) else None)
            if pname in variables and var in self.vars:
                self.vars[var][1] = variables[pname][1]
        return status
