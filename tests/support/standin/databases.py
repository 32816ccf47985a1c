"""Databases and their files: master's registry, CREATE/DROP DATABASE, attaching and detaching."""

import json
import os
import re
import sqlite3
import urllib.parse

from .catalog import q
from .functions import now_text
from .modules import MODULE_TABLES
from .translate import _group_end, _split_commas
from .tsql import SqlError, syntax_error


SYSTEM_DATABASES = ("master", "tempdb", "model", "msdb")


def sqlite_uri(path, mode):
    """A SQLite URI for a file that must already exist (mode rw or ro): no file appears by accident."""
    return "file:%s?mode=%s" % (urllib.parse.quote(os.path.abspath(path)), mode)


def host_path(path):
    """A server-side file path as written in a statement, as a path on this machine."""
    p = path.replace("\\", "/")
    p = re.sub(r"/{2,}", "/", p)
    return p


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
        for table in MODULE_TABLES:
            conn.execute("CREATE TABLE IF NOT EXISTS " + table)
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


class DatabasesMixin:
    """Databases created, dropped, attached and detached."""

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
