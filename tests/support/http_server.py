#!/usr/bin/python3
"""A small HTTP server for the update tests: serves the files of a folder, and answers with redirects, errors,
raw header lines, stalls and cut-off bodies when the query of a request asks for them.

    --root DIR       folder whose files are served (GET and HEAD)
    --port N         port on 127.0.0.1 (0: a free one); the port is printed as "PORT <n>" once listening
    --cert F --key F serve https with this certificate
    --log FILE       one line per request: method, path, request version, then the request headers
    --stdin-lifeline end when stdin closes (the test process is gone)

Parameters of a request, in its query or in a first path segment that starts with "@" (so the last segment
stays a plain file name: /@stall=1000/dir/file is dir/file with stall=1000); several may be combined:
    redirect=N       answer 302 to the same URL with redirect=N-1, until N is 0
    location=URL     answer 302 to URL
    status=CODE      answer with that status and its standard reason phrase
    getstatus=CODE   the same for GET only (HEAD is answered as usual)
    header=LINE      HEAD: send LINE as a raw header line instead of the usual Content-Length (repeatable)
    cut=N            GET: announce the whole length, send N bytes and close the connection
    length=N         GET: announce N as the length, whatever the file's size (HEAD is answered as usual)
    extra=N          GET: after the body, send N bytes more than the length announced, then close
    stall=N          GET: send N bytes, then nothing until the client goes away
    rate=BYTES       GET: send at most BYTES a second
    endless=1        GET: no length at all; the file, then other bytes without end until the client goes away
"""

import argparse
import os
import socket
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from peer_process import announce_port, watch_stdin


class Handler(BaseHTTPRequestHandler):
    server_version = "MolvarTestHTTP/1.0"
    root = "."
    log_file = None
    log_lock = threading.Lock()

    def log_message(self, format, *args):  # no noise on stderr
        pass

    def record(self):
        if not self.log_file:
            return
        headers = "\t".join(f"{k}: {v}" for k, v in self.headers.items())
        with self.log_lock, open(self.log_file, "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path} {self.request_version}\t{headers}\n")

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/@"):
            segment, _, rest = url.path[2:].partition("/")
            joined = "&".join(part for part in (urllib.parse.unquote(segment), url.query) if part)
            url = url._replace(path="/" + rest, query=joined)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)

        def first(name):
            values = query.get(name)
            return values[0] if values else None

        if first("redirect") is not None and int(first("redirect")) > 0:
            rest = [(k, v) for k, v in urllib.parse.parse_qsl(url.query, keep_blank_values=True) if k != "redirect"]
            rest.append(("redirect", str(int(first("redirect")) - 1)))
            scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
            host, port = self.server.server_address[:2]
            target = f"{scheme}://{host}:{port}{url.path}?{urllib.parse.urlencode(rest)}"
            return self.redirect(target)
        if first("location") is not None:
            return self.redirect(first("location"))
        status = first("status") if first("status") is not None else (None if head else first("getstatus"))
        if status is not None:
            code = int(status)
            body = b"<html><body>error</body></html>"
            self.send_response(code)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head:
                self.wfile.write(body)
            return

        path = os.path.join(self.root, urllib.parse.unquote(url.path).lstrip("/"))
        if not os.path.isfile(path):
            return self.send_error(404, "Not Found")
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if head and query.get("header"):
            self.end_headers_raw(query["header"])
            return
        if not head and first("endless") is not None:
            self.end_headers()
            return self.send_without_end(path)
        announced = size if head or first("length") is None else int(first("length"))
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        if head:
            return
        with open(path, "rb") as f:
            if first("extra") is not None:
                try:
                    self.wfile.write(f.read() + b"\xA5" * int(first("extra")))
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.close_now()
                return
            if first("cut") is not None:
                self.wfile.write(f.read(int(first("cut"))))
                self.wfile.flush()
                self.close_now()
                return
            if first("stall") is not None:
                self.wfile.write(f.read(int(first("stall"))))
                self.wfile.flush()
                self.wait_until_gone()
                return
            rate = int(first("rate")) if first("rate") is not None else 0
            block = 1 << 20 if rate == 0 else max(1, rate // 10)
            while True:
                data = f.read(block)
                if not data:
                    break
                try:
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    return
                if rate:
                    time.sleep(0.1)

    def send_without_end(self, path):
        # A close-delimited answer that never closes (bounded here only so that a broken test cannot run for ever).
        self.close_connection = True
        deadline = time.time() + 120
        try:
            with open(path, "rb") as f:
                self.wfile.write(f.read())
            block = b"\x5A" * 65536
            while time.time() < deadline:
                self.wfile.write(block)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def end_headers_raw(self, lines):
        for line in lines:
            self._headers_buffer.append(line.encode("latin-1") + b"\r\n")
        self.end_headers()

    def redirect(self, target):
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def close_now(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def wait_until_gone(self):
        deadline = time.time() + 120
        sock = self.connection
        sock.settimeout(0.2)
        while time.time() < deadline:
            try:
                if sock.recv(1) == b"":
                    return
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError):
                return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    parser.add_argument("--stdin-lifeline", action="store_true")
    args = parser.parse_args()

    Handler.root = args.root
    Handler.log_file = args.log
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    announce_port(server.server_address[1])
    if args.stdin_lifeline:
        watch_stdin(lambda: os._exit(0))
    server.serve_forever()


if __name__ == "__main__":
    main()
