#!/usr/bin/python3
"""A real FTP server (pyftpdlib) for the tests of the script manager.

    ftp_server.py --root DIR [--port N] [--user NAME] [--stdin-lifeline] [--idle-timeout S]
                  [--refuse NAME]... [--drop-on NAME]... [--drop-listing] [--no-rest] [--extra-line TEXT]...
                  [--echo-password] [--unknown COMMAND]... [--short-on NAME]... [--stall-on NAME]...
                  [--announce-size] [--refuse-root] [--tls-cert FILE --tls-key FILE [--tls-max-version 1.0|1.1]]
                  [--command-log FILE] [--login-reply TEXT] [--huge-listing BYTES] [--verbose]

Listens on 127.0.0.1 (port 0 picks a free one), prints one line "PORT <n>" when it listens and serves DIR as the
root "/" for one user with full read rights. The password comes from the environment variable FTP_PASSWORD, so it
never shows in a process list. With --stdin-lifeline it stops when stdin closes (the test process ended).

Faults a test can ask for:
  --idle-timeout S   close a control connection that has been idle for S seconds ("421 ... timed out")
  --refuse NAME      RETR of NAME is answered "550 Permission denied."
  --drop-on NAME     RETR of NAME sends its first 64 KiB, then the server closes the control and data connections
  --drop-listing     LIST of the root sends its first line, then the server closes the control and data connections
  --no-rest          REST is answered "502 Command not implemented." (no restarted transfers)
  --extra-line TEXT  every LIST of the root starts with these raw lines (headers, names no file system holds)
  --echo-password    a failed login repeats the password it was given in its reply
  --unknown COMMAND  COMMAND (EPSV, EPRT, SIZE, ...) is answered "500 'COMMAND': command not understood.", as by a
                     server that lacks it
  --short-on NAME    RETR of NAME sends the first half of the file, then ends the transfer as complete (226)
  --stall-on NAME    RETR of NAME sends its first 64 KiB, then nothing more while the data connection stays open
  --announce-size    the 150/125 reply to a RETR names the bytes it is about to send: "... (N bytes)."
  --refuse-root      "CWD /" is answered "550 No such directory." (other directories change as usual)
  --login-reply TEXT a failed login is answered "530 TEXT", with %P replaced by the password given and %U by it in
                     capitals (a server that echoes the password, or sends escape sequences to the terminal)
  --huge-listing N   LIST of the root sends N bytes of entries (made up as it goes, never held in memory)

FTP over TLS: with --tls-cert and --tls-key the server takes AUTH TLS and requires TLS on the control connection
(before USER) and on every data connection (PROT P); --tls-max-version offers TLS up to that old version only.
--command-log FILE appends the word of every command it
receives (USER, PASS, AUTH, ...; never an argument), one a line, so a test can tell what reached the server.
"""

import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

from ftps_support import tls_handler
from peer_process import announce_port, watch_stdin


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="scripts")
    parser.add_argument("--stdin-lifeline", action="store_true")
    parser.add_argument("--idle-timeout", type=float, default=0)
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--drop-on", action="append", default=[])
    parser.add_argument("--drop-listing", action="store_true")
    parser.add_argument("--no-rest", action="store_true")
    parser.add_argument("--extra-line", action="append", default=[])
    parser.add_argument("--echo-password", action="store_true")
    parser.add_argument("--unknown", action="append", default=[])
    parser.add_argument("--short-on", action="append", default=[])
    parser.add_argument("--stall-on", action="append", default=[])
    parser.add_argument("--announce-size", action="store_true")
    parser.add_argument("--refuse-root", action="store_true")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--tls-max-version", choices=["1.0", "1.1"])
    parser.add_argument("--command-log")
    parser.add_argument("--login-reply")
    parser.add_argument("--huge-listing", type=int, default=0)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args(argv)
    password = os.environ.get("FTP_PASSWORD", "")

    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.CRITICAL, stream=sys.stderr)

    class Authorizer(DummyAuthorizer):
        def validate_authentication(self, username, given, handler):
            if username != args.user or given != password:
                if args.login_reply is not None:
                    raise AuthenticationFailed(args.login_reply.replace("%P", given).replace("%U", given.upper()))
                if args.echo_password:
                    raise AuthenticationFailed("Login refused for %s with password %s" % (username, given))
                raise AuthenticationFailed("Authentication failed.")

    authorizer = Authorizer()
    authorizer.add_user(args.user, password, os.path.abspath(args.root), perm="elradfmwMT")

    class DroppingFile:
        """Gives the first chunk of the file, then closes the session in the middle of the transfer."""

        def __init__(self, fd, handler):
            self._fd = fd
            self._handler = handler
            self._sent = False
            self.name = fd.name
            self.closed = False

        def read(self, size=-1):
            if not self._sent:
                self._sent = True
                return self._fd.read(65536)
            self._handler.close()
            return b""

        def seek(self, *a):
            return self._fd.seek(*a)

        def close(self):
            self.closed = True
            self._fd.close()

    class ShortFile:
        """Gives the first half of the file and then its end: the server reports the transfer complete."""

        def __init__(self, fd):
            self._fd = fd
            self._left = os.fstat(fd.fileno()).st_size // 2
            self.name = fd.name
            self.closed = False

        def read(self, size=-1):
            size = self._left if size < 0 else min(size, self._left)
            data = self._fd.read(size)
            self._left -= len(data)
            return data

        def seek(self, *a):
            return self._fd.seek(*a)

        def close(self):
            self.closed = True
            self._fd.close()

    class StallingFile(ShortFile):
        """Gives the first 64 KiB, then keeps the data connection open without sending anything more."""

        def __init__(self, fd, handler):
            super().__init__(fd)
            self._left = 65536
            self._handler = handler

        def read(self, size=-1):
            if self._left > 0:
                return super().read(size)
            # Hold the transfer: the data channel stops asking for more until the session ends.
            channel = self._handler.data_channel
            if channel is not None:
                channel.del_channel()
            return b"x"

    class FileSystem(AbstractedFS):
        def open(self, filename, mode):
            base = os.path.basename(filename)
            if "r" in mode and base in args.refuse:
                raise PermissionError(13, "Permission denied")
            fd = super().open(filename, mode)
            if "r" in mode and base in args.drop_on:
                return DroppingFile(fd, self.cmd_channel)
            if "r" in mode and base in args.short_on:
                return ShortFile(fd)
            if "r" in mode and base in args.stall_on:
                return StallingFile(fd, self.cmd_channel)
            return fd

        def format_list(self, basedir, listing, ignore_err=True):
            if os.path.abspath(basedir) == os.path.abspath(self.root):
                if args.huge_listing:
                    line = b"-rw-r--r--   1 owner    group        1024 Jan 01 00:00 " + b"9" * 60 + b".sql\r\n"
                    for _ in range(args.huge_listing // len(line) + 1):
                        yield line
                    return
                for line in args.extra_line:
                    yield (line + "\r\n").encode("utf-8", "surrogateescape")
                if args.drop_listing:
                    for line in super().format_list(basedir, listing, ignore_err):
                        yield line
                        break
                    self.cmd_channel.close()
                    return
            yield from super().format_list(basedir, listing, ignore_err)

    class Handler(FTPHandler):
        announced = None  # the bytes the RETR under way is about to send

        def pre_process_command(self, line, cmd, arg):
            if args.command_log:
                with open(args.command_log, "a") as log:
                    log.write(line.split(" ", 1)[0].upper() + "\n")
            if cmd in (c.upper() for c in args.unknown):
                self.respond("500 '%s': command not understood." % cmd)
                return
            if cmd == "CWD" and args.refuse_root and arg == "/":
                self.respond("550 No such directory.")
                return
            return super().pre_process_command(line, cmd, arg)

        def ftp_REST(self, line):
            if args.no_rest:
                self.respond("502 Command not implemented.")
                return
            return super().ftp_REST(line)

        def ftp_RETR(self, file):
            if args.announce_size:
                try:
                    self.announced = os.path.getsize(file) - self._restart_position
                except OSError:
                    self.announced = None
            try:
                return super().ftp_RETR(file)
            finally:
                self.announced = None

        def respond(self, resp, logfun=None):
            if self.announced is not None and resp[:4] in ("150 ", "125 "):
                resp = "%s (%d bytes)." % (resp.rstrip("."), self.announced)
            if logfun is None:
                return super().respond(resp)
            return super().respond(resp, logfun)

    Handler.authorizer = authorizer
    Handler.abstracted_fs = FileSystem
    Handler.timeout = args.idle_timeout or 300
    Handler.banner = "Zavik Molvar script server ready."
    Handler.permit_foreign_addresses = False
    if args.tls_cert:
        Handler = tls_handler(Handler, args.tls_cert, args.tls_key, args.tls_max_version)

    server = FTPServer(("127.0.0.1", args.port), Handler)
    announce_port(server.address[1])
    if args.stdin_lifeline:
        watch_stdin(lambda: os._exit(0))

    try:
        # Without a poll time-out this pyftpdlib version does not run a short idle timer reliably; with one, every
        # scheduled step waits for the next poll, so it is only set when the idle time-out is asked for.
        server.serve_forever(timeout=0.05 if args.idle_timeout else None, handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
