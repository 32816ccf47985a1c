"""The server (its sessions and master's registry), the reply stream of one request, and the session: the state
of one connection (current database, variables, options, transaction count). A session's behaviour comes from
the mixins beside this module:

  batches.py    a batch run statement by statement, errors as SQL Server reports them, control flow, transactions
  dispatch.py   data and session statements (USE, SET, DECLARE, SELECT, INSERT, UPDATE, DELETE, EXEC)
  ddl.py        CREATE / ALTER / DROP of tables, indexes, views and procedures; the catalog views
  modules.py    scalar functions, AFTER triggers, sp_rename
  databases.py  master's registry and database files (CREATE / DROP DATABASE, attach, detach)
  values.py     values of expressions and the types of result columns on the wire
"""

import json
import os
import sqlite3
import threading
import time

from . import tds
from .batches import BatchesMixin, Cancelled
from .catalog import q
from .databases import DatabasesMixin
from .ddl import DdlMixin
from .dispatch import DispatchMixin
from .modules import MODULE_TABLES, ModulesMixin
from .databases import Registry, sqlite_uri
from .functions import register
from .tsql import SqlError
from .values import ValuesMixin


__all__ = ["Cancelled", "Response", "Server", "Session", "VERSION", "VERSION_TEXT"]

VERSION = (16, 0, 1000, 6)
VERSION_TEXT = ("Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 2022 05:58:25 \n\t"
                "Copyright (C) 2022 Microsoft Corporation\n\tDeveloper Edition (64-bit) on Linux "
                "(Molvar test stand-in, SQLite %s)" % sqlite3.sqlite_version)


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
        self.statement_log = None  # a file that gets every statement text a client sends, one JSON line each
        self.statement_log_lock = threading.Lock()

    def record_statement(self, kind, text):
        """Appends a client's statement text (kind "batch" or "rpc" with the procedure's name) to the statement
        log, when there is one."""
        if not self.statement_log:
            return
        line = json.dumps({"kind": kind, "text": text}) + "\n"
        with self.statement_log_lock, open(self.statement_log, "a", encoding="utf-8") as log:
            log.write(line)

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

class Session(BatchesMixin, DispatchMixin, DdlMixin, ModulesMixin, DatabasesMixin, ValuesMixin):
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
        self.last_identity = None  # @@IDENTITY: the last identity value of any scope
        self.scope_identity = None  # SCOPE_IDENTITY(): not the ones that triggers made
        self.trancount = 0
        self.xact_abort = False
        self.nesting = 0  # functions and triggers running
        self.active_triggers = set()
        self.trigger_views = []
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
        # What the connection settled on for encryption (tds.TLS_*), and the client's address.
        self.encryption = tds.TLS_NONE
        self.client_address = "127.0.0.1"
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
        if schema != "temp":
            for table in MODULE_TABLES:
                if table.split(" ", 1)[0] not in have:
                    conn.execute("CREATE TABLE %s.%s" % (q(schema), table))

    def _progress(self):
        return 1 if self.cancel.is_set() else 0

    def refresh_schema(self):
        """Brings this session's view of the tables up to date with what other sessions changed.

        SQLite keeps a copy of each database's schema per connection and checks it against the file only when a
        statement reads that database. Statements that merely compile (the EXPLAIN that binds a batch) or touch
        only temp (the view that probes result types) go by the old copy, so after another session dropped and
        added a column this session would bind against columns that are gone and send values under the types of
        other columns. Reading each database's catalog renews the copy when it is stale."""
        if self.conn is None:
            return
        for schema in ["main"] + list(self.attached):
            try:
                self.conn.execute("SELECT 1 FROM %s.sqlite_master LIMIT 1" % q(schema)).fetchall()
            except sqlite3.Error:
                pass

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

    def note_identity(self, value):
        self.last_identity = value
        self.scope_identity = value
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
