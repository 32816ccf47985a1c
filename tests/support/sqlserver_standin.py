#!/usr/bin/python3
"""A SQL Server stand-in for tests: speaks TDS 7.x over TCP and keeps every database in SQLite.

    sqlserver_standin.py --port N --data-dir D --user U --password P [--host 127.0.0.1]
                         [--stdin-lifeline] [--verbose]

Prints one line "PORT <n>" when it listens, then serves until SIGTERM/SIGINT, or until stdin closes when
--stdin-lifeline is given. Logs go to stderr, and only with --verbose. The password may come from the environment
variable STANDIN_PASSWORD instead of the command line (the C++ launcher does so).

What it serves (modules in standin/):
  tds.py        packets, pre-login (no encryption), LOGIN7, tokens, column types on the wire, RPC parameters
  server.py     one thread per connection; login; SQL batches, RPC (sp_executesql, sp_prepare, sp_execute,
                sp_prepexec), transaction-manager requests; attention (cancel) for query time-outs
  tsql.py       T-SQL tokens; a batch cut at ';' and GO lines into statements, IF/ELSE, WHILE, BEGIN...END
  translate.py  T-SQL to SQLite: names ([x], dbo., db.dbo.), functions, TOP, OFFSET/FETCH, '+' on texts
  catalog.py    declared SQL Server types (kept as SQLite declared types), table definitions, type inference
  functions.py  T-SQL functions and conversions as SQLite functions
  engine.py     the server, the reply stream, and a session's state; its behaviour comes from:
  batches.py    a batch run statement by statement, errors as SQL Server reports them, control flow, transactions
  dispatch.py   data and session statements (USE, SET, DECLARE, SELECT, INSERT, UPDATE, DELETE, EXEC)
  ddl.py        CREATE / ALTER / DROP of tables, indexes, views and procedures; the catalog views
  databases.py  master's registry (master.json in the data directory), database files, attach and detach
  values.py     values of expressions and the types of result columns on the wire

Every database is a SQLite file at its data (.mdf) path with a small log (.ldf) file beside it. Errors carry SQL
Server's numbers and texts for what the tool meets (login, databases and their files, names, syntax); a batch
stops at its first failing statement.

Not served: encryption, Windows logins, cursors (sp_cursor*), triggers and user functions, table variables,
MERGE, and server-side catalog procedures such as sp_tables.
"""

import argparse
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from standin.server import make_server  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description="SQL Server stand-in (TDS over TCP, SQLite behind it)")
    parser.add_argument("--port", type=int, default=0, help="TCP port; 0 picks a free one")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--data-dir", required=True, help="directory for master and the default database files")
    parser.add_argument("--user", required=True, help="the one SQL login")
    parser.add_argument("--password", help="its password (or the environment variable STANDIN_PASSWORD)")
    parser.add_argument("--stdin-lifeline", action="store_true", help="stop when stdin closes")
    parser.add_argument("--verbose", action="store_true", help="log requests to stderr")
    args = parser.parse_args(argv)
    password = args.password if args.password is not None else os.environ.get("STANDIN_PASSWORD")
    if password is None:
        parser.error("--password or STANDIN_PASSWORD is required")

    def log(text):
        if args.verbose:
            sys.stderr.write(text.rstrip() + "\n")
            sys.stderr.flush()

    server = make_server(args.host, args.port, args.data_dir, args.user, password, args.verbose, log)
    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    thread.start()
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()

    if args.stdin_lifeline:
        def watch_stdin():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            except OSError:
                pass
            stop.set()
        threading.Thread(target=watch_stdin, daemon=True).start()

    while not stop.wait(0.5):
        pass
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
