#!/usr/bin/python3
"""The demo's script server and update server, on this machine's loopback address only.

    demo_servers.py --ftp-root DIR --http-root DIR --ftp-user NAME [--ftp-port N] [--http-port N]
                    [--ftp-cert FILE --ftp-key FILE]

The FTP password comes from the environment variable DEMO_FTP_PASSWORD. Prints "FTP <port>" and "HTTP <port>"
once both listen (a port of 0, or one that is taken, gives a free one), then serves until SIGTERM/SIGINT or until
stdin closes (scripts/run.sh keeps a pipe open for as long as it runs, so the servers never outlive it).

FTP (pyftpdlib): one login, read-only, in the folder of upgrade scripts; with --ftp-cert and --ftp-key only over
TLS (explicit FTPS: AUTH TLS before the login, every data connection protected). HTTP (http.server): the files of the
update server's folder (manifest, release note, newer program file), without directory listings.
"""

import argparse
import functools
import http.server
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from ftps_support import tls_handler  # noqa: E402

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer


class QuietFiles(http.server.SimpleHTTPRequestHandler):
    def list_directory(self, path):
        self.send_error(404, "Not Found")
        return None

    def log_message(self, format, *args):
        pass


def listen(make, port):
    try:
        return make(port)
    except OSError:
        if port == 0:
            raise
        return make(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ftp-root", required=True)
    parser.add_argument("--http-root", required=True)
    parser.add_argument("--ftp-user", required=True)
    parser.add_argument("--ftp-port", type=int, default=0)
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--ftp-cert")
    parser.add_argument("--ftp-key")
    args = parser.parse_args()
    password = os.environ.get("DEMO_FTP_PASSWORD")
    if not password:
        parser.error("DEMO_FTP_PASSWORD is not set")

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.ftp_user, password, os.path.abspath(args.ftp_root), perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "Zavik Molvar demo script server ready."
    Handler.masquerade_address = None
    if args.ftp_cert:
        Handler = tls_handler(Handler, args.ftp_cert, args.ftp_key)
    ftp = listen(lambda port: ThreadedFTPServer(("127.0.0.1", port), Handler), args.ftp_port)
    files = functools.partial(QuietFiles, directory=os.path.abspath(args.http_root))
    web = listen(lambda port: http.server.ThreadingHTTPServer(("127.0.0.1", port), files), args.http_port)

    import logging
    logging.getLogger("pyftpdlib").setLevel(logging.WARNING)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    threading.Thread(target=ftp.serve_forever, kwargs={"timeout": 0.2, "handle_exit": False}, daemon=True).start()
    threading.Thread(target=web.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    sys.stdout.write("FTP %d\nHTTP %d\n" % (ftp.address[1], web.server_address[1]))
    sys.stdout.flush()

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    stop.wait()
    web.shutdown()
    ftp.close_all()


if __name__ == "__main__":
    main()
