#!/usr/bin/python3
"""A SQL Server stand-in for tests: speaks TDS 7.x over TCP and keeps every database in SQLite.

    sqlserver_standin.py --port N --data-dir D --user U --password P [--host 127.0.0.1]
                         [--tls offer|force|none] [--cert FILE --key FILE]
                         [--stdin-lifeline] [--verbose] [--statement-log FILE]

Prints one line "PORT <n>" when it listens, then serves until SIGTERM/SIGINT, or until stdin closes when
--stdin-lifeline is given. Logs go to stderr, and only with --verbose. The password may come from the environment
variable STANDIN_PASSWORD instead of the command line (the C++ launcher does so).

Encryption, as SQL Server serves it (the pre-login answers are tds.negotiate_encryption's matrix):
  --tls offer   (default) a server with a certificate that does not force encryption: a client that asks for
                encryption gets the whole session in TLS, any other client that can encrypt gets its login packet
                encrypted (the password never crosses in clear), a client that cannot encrypt gets plain TCP
  --tls force   "Force Encryption": the whole session in TLS; a client that cannot encrypt is refused (its
                connection is closed after the pre-login answer)
  --tls none    no certificate: the pre-login answer says encryption is not supported, all in clear
The TLS handshake travels inside PRELOGIN packets, then TLS records carry the TDS packets; TLS 1.2 at most.
--cert and --key name the server's certificate (PEM, its chain after it) and private key. Without them the
stand-in makes a certificate authority of its own and a certificate for 127.0.0.1 and localhost in
DATA_DIR/certificates/ (ca.pem is the authority a client trusts; see make_certificates.py) and says
"CA <path of ca.pem>" on stdout before the port line.

What it serves (modules in standin/):
  tds.py        packets, pre-login and its encryption matrix, LOGIN7, tokens, column types on the wire, RPC parameters
  server.py     one thread per connection; the TLS handshake in pre-login packets and TLS records around TDS
                packets; login; SQL batches, RPC (sp_executesql, sp_prepare, sp_execute, sp_prepexec),
                transaction-manager requests; attention (cancel) for query time-outs
  tsql.py       T-SQL tokens; a batch cut at ';' into statements, IF/ELSE, WHILE, BEGIN...END
  translate.py  T-SQL to SQLite: names ([x], dbo., db.dbo.), functions, TOP, OFFSET/FETCH, '+' on texts
  catalog.py    declared SQL Server types (kept as SQLite declared types), table definitions, type inference
                (result types of arithmetic by SQL Server's precision and scale rules)
  arith.py      SQL Server's arithmetic in computed columns (decimal operations in decimal)
  functions.py  T-SQL functions and conversions as SQLite functions
  engine.py     the server, the reply stream, and a session's state; its behaviour comes from:
  batches.py    a batch compiled, then run statement by statement; errors as SQL Server reports them and the
                rule of which errors end a statement and which end the batch; control flow; transactions
  dispatch.py   data and session statements (USE, SET, DECLARE, SELECT, INSERT, UPDATE, DELETE, EXEC)
  ddl.py        CREATE / ALTER / DROP of tables, indexes, views and procedures; the catalog views (sys.tables,
                sys.views, sys.objects, sys.columns, sys.procedures, sys.triggers, sys.databases,
                sys.master_files, sys.computed_columns, INFORMATION_SCHEMA.TABLES and .COLUMNS), OBJECT_ID, COL_LENGTH; and
                sys.dm_exec_connections (encrypt_option TRUE when the whole session is in TLS)
  modules.py    scalar functions (CREATE / ALTER / DROP FUNCTION, used in queries and computed columns), AFTER
                triggers on INSERT / UPDATE / DELETE with inserted and deleted, sp_rename of tables and columns
  databases.py  master's registry (master.json in the data directory), database files, attach and detach
  values.py     values of expressions and the types of result columns on the wire

--statement-log FILE appends every statement a client sends to FILE, one JSON object per line: {"kind": "batch",
"text": ...} for a SQL batch, {"kind": "rpc sp_executesql", "text": ...} for the statement of sp_executesql,
sp_prepare and sp_prepexec, {"kind": "rpc <procedure>", "text": ""} for any other procedure called by RPC. A test
reads it to see what a client asked of the server.

Every database is a SQLite file at its data (.mdf) path with a small log (.ldf) file beside it. Errors carry SQL
Server's numbers and texts for what the tool meets (login, databases and their files, names, syntax, schema
changes, keys and constraints, truncation, transactions).

A command text is one batch, as on SQL Server. What it refuses as SQL Server does:
  - A line "GO" (a client tool's batch separator, not T-SQL): "Incorrect syntax near 'GO'." (102), and nothing
    runs. Tests that send scripts cut them at GO in their own client (tests/support/SqlScriptBatches).
  - Compile errors refuse the whole batch before anything runs: syntax (102, 156), unclosed quotes and comments
    (105, 113), CREATE VIEW / PROCEDURE / FUNCTION / TRIGGER that is not the first statement (111) or that stands
    inside IF or BEGIN...END (156), an undeclared variable (137), an INSERT whose column list and VALUES rows
    differ in length (109, 110), and a column that a table existing when the batch starts does not have (207),
    also one that an earlier statement of the same batch adds or renames. A table that does not exist yet is resolved when its statement runs (deferred name resolution): 208 there ends
    the batch, the statements before it have run. After a USE in the batch, only syntax is checked up front.
  - The body of a procedure, function or trigger compiles at CREATE / ALTER in the same way. Dynamic SQL
    (EXEC('...'), sp_executesql) is a batch of its own: when it does not compile, the caller goes on.
  - Statement errors end only their statement and the batch goes on, every error sent in order: among them 4924,
    4902, 2627, 2601, 515, 8152, 547, 1801, 2714, 3701, 15248 (the full list is STATEMENT_ERRORS in batches.py).
    Conversion errors (241, 242, 245) end the batch and roll back an open transaction. THROW ends the batch.
  - SET XACT_ABORT ON: any error while running ends the batch and rolls back the open transaction. An error in a
    trigger, and ROLLBACK in a trigger (3609), undo the statement and the open transaction and end the batch.

Where it differs from SQL Server (stricter where SQL Server's behaviour is not certain or not worth copying):
  - "GO" on a line of its own is refused everywhere, also where SQL Server would read it as a column or table
    alias (SELECT 1 <newline> GO).
  - An error whose effect on the batch is not listed above ends the batch (SQL Server may go on after some).
    Among them USE of a database that does not exist (911), and arithmetic overflow (8115).
  - Any statement after CREATE VIEW in the same batch is a syntax error.
  - Arithmetic outside computed columns is computed in binary floating point; its result is rounded to the
    result's scale when sent (SQL Server computes in decimal, cutting off a division at its scale).

For tests: FreeTDS's SQLExecDirect hides what follows a failing first statement of a batch (with SQL Server
too); a test that wants to see the later errors of a batch starts it with a statement that succeeds.

Not served, and refused with an error that ends the batch (never a silent success): Windows logins,
cursors (sp_cursor* and DECLARE CURSOR), table variables, table-valued functions, INSTEAD OF and DDL triggers,
MERGE, DBCC, BACKUP / RESTORE, GRANT / DENY / REVOKE, CREATE SCHEMA / LOGIN / USER / ROLE, ALTER DATABASE,
SAVE TRANSACTION, sp_who, and server-side catalog procedures such as sp_tables. GETDATE() is the server's clock
(this machine's local time).
"""

import argparse
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from peer_process import announce_port, watch_stdin  # noqa: E402
from standin import tds  # noqa: E402
from standin.server import make_server  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description="SQL Server stand-in (TDS over TCP, SQLite behind it)")
    parser.add_argument("--port", type=int, default=0, help="TCP port; 0 picks a free one")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--data-dir", required=True, help="directory for master and the default database files")
    parser.add_argument("--user", required=True, help="the one SQL login")
    parser.add_argument("--password", help="its password (or the environment variable STANDIN_PASSWORD)")
    parser.add_argument("--tls", choices=(tds.SERVER_OFFER, tds.SERVER_FORCE, tds.SERVER_NONE),
                        default=tds.SERVER_OFFER, help="encryption: offer (default), force, or none (no certificate)")
    parser.add_argument("--cert", help="the server's certificate, PEM (default: one made in DATA_DIR/certificates)")
    parser.add_argument("--key", help="its private key, PEM")
    parser.add_argument("--stdin-lifeline", action="store_true", help="stop when stdin closes")
    parser.add_argument("--verbose", action="store_true", help="log requests to stderr")
    parser.add_argument("--statement-log", help="append every statement a client sends to this file (JSON lines)")
    args = parser.parse_args(argv)
    password = args.password if args.password is not None else os.environ.get("STANDIN_PASSWORD")
    if password is None:
        parser.error("--password or STANDIN_PASSWORD is required")
    if bool(args.cert) != bool(args.key):
        parser.error("--cert and --key go together")
    certfile, keyfile = args.cert, args.key
    if args.tls != tds.SERVER_NONE and not certfile:
        import make_certificates
        folder = os.path.join(args.data_dir, "certificates")
        make_certificates.make(folder)
        certfile, keyfile = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
        sys.stdout.write("CA %s\n" % os.path.join(folder, "ca.pem"))

    def log(text):
        if args.verbose:
            sys.stderr.write(text.rstrip() + "\n")
            sys.stderr.flush()

    server = make_server(args.host, args.port, args.data_dir, args.user, password, args.verbose, log, args.tls,
                         certfile, keyfile, os.path.abspath(args.statement_log) if args.statement_log else None)
    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    thread.start()
    announce_port(server.server_address[1])
    if args.stdin_lifeline:
        watch_stdin(stop.set)

    while not stop.wait(0.5):
        pass
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
