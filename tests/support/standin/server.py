"""TCP side: one thread per client connection, TDS packets in and out, login, requests and attention."""

import queue
import socket
import socketserver
import ssl
import struct
import threading
import traceback

from . import tds
from .engine import Cancelled, Response, Server, Session, VERSION
from .tsql import SqlError


class ClientGone(Exception):
    pass


class PlainChannel:
    """The client's bytes as they come over TCP."""

    def __init__(self, sock):
        self.sock = sock

    def recv(self, n):
        return self.sock.recv(n)

    def sendall(self, data):
        self.sock.sendall(data)


class TlsChannel:
    """TDS packets inside TLS records, which travel bare on the TCP connection once the handshake is done. One
    thread reads while another writes, so every use of the TLS state is under one lock; bytes go out in the order
    they were encrypted because the connection's senders take turns (Connection.send_lock)."""

    def __init__(self, sock, tls, incoming, outgoing):
        self.sock = sock
        self.tls = tls
        self.incoming = incoming
        self.outgoing = outgoing
        self.lock = threading.Lock()
        self.plain = bytearray()
        self.ended = False

    def recv(self, n):
        while not self.plain and not self.ended:
            data = self.sock.recv(16384)
            with self.lock:
                if not data:
                    self.incoming.write_eof()
                else:
                    self.incoming.write(data)
                try:
                    while True:
                        chunk = self.tls.read(16384)
                        if not chunk:
                            self.ended = True
                            break
                        self.plain += chunk
                except ssl.SSLWantReadError:
                    pass
                except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                    self.ended = True
                except ssl.SSLError as e:
                    raise ClientGone() from e
        data = bytes(self.plain[:n])
        del self.plain[:n]
        return data

    def sendall(self, data):
        with self.lock:
            rest = memoryview(data)
            while rest:
                rest = rest[self.tls.write(rest):]
            records = self.outgoing.read()
        self.sock.sendall(records)

    def pending(self):
        """Decrypted bytes not yet taken (a client sends nothing after its login packet until it has the answer)."""
        return len(self.plain)


def recv_exact(channel, n):
    data = bytearray()
    while len(data) < n:
        chunk = channel.recv(n - len(data))
        if not chunk:
            raise ClientGone()
        data += chunk
    return bytes(data)


def read_packet(channel):
    """One TDS packet: (packet type, status, payload)."""
    head = recv_exact(channel, 8)
    ptype, status, length = struct.unpack(">BBH", head[:4])
    if length < 8:
        raise ClientGone()
    return ptype, status, recv_exact(channel, length - 8)


def read_message(channel, first=None):
    """One client message: (packet type, payload of all its packets). `first` is a packet already read."""
    ptype, status, payload = first or read_packet(channel)
    payload = bytearray(payload)
    while not status & tds.STATUS_EOM:
        _, status, more = read_packet(channel)
        payload += more
    return ptype, bytes(payload)


class Connection:
    def __init__(self, server, sock, peer):
        self.server = server
        self.sock = sock
        self.channel = PlainChannel(sock)
        self.peer = peer
        self.encryption = tds.TLS_NONE
        self.send_lock = threading.Lock()
        self.session = None
        self.packet_size = 4096
        self.queue = queue.Queue()
        self.acked = 0

    def log(self, *args):
        self.server.log("[%s] " % (self.session.spid if self.session else "-") + " ".join(str(a) for a in args))

    def send(self, data):
        with self.send_lock:
            self.channel.sendall(data)

    def reply(self, payload):
        self.send(tds.split_packets(tds.PT_REPLY, payload, self.packet_size))

    # ------------------------------------------------------------ login

    def prelogin(self):
        """The pre-login exchange, and the TLS handshake when the two sides settle on encryption. Returns the first
        packet of the login, read through TLS when the login travels encrypted; None when the connection ends."""
        first = read_packet(self.channel)
        if first[0] != tds.PT_PRELOGIN:
            return first
        ptype, payload = read_message(self.channel, first)
        client = tds.client_encryption(payload)
        answer, self.encryption = tds.negotiate_encryption(self.server.tls_mode, client)
        self.log("prelogin: client %s, server %s: encryption %s" % (
            tds.ENCRYPT_NAMES.get(client, client), tds.ENCRYPT_NAMES[answer], self.encryption))
        self.reply(tds.prelogin_reply(VERSION, answer))
        if self.encryption == tds.TLS_REFUSED:
            # As SQL Server does: the client that cannot encrypt learns why from the answer, and the server closes.
            self.log("encryption is required but the client cannot encrypt: connection closed")
            return None
        if self.encryption == tds.TLS_NONE:
            return read_packet(self.channel)
        if not self.handshake():
            return None
        first = read_packet(self.channel)
        if self.encryption == tds.TLS_LOGIN:
            # Only the first login packet is encrypted; the rest of the connection is in clear.
            if self.channel.pending():
                self.log("the client sent more than its login packet in TLS")
                return None
            self.channel = PlainChannel(self.sock)
        return first

    def handshake(self):
        """The TLS handshake, its records carried as the payload of PRELOGIN packets both ways."""
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.server.tls_context.wrap_bio(incoming, outgoing, server_side=True)

        def flush():
            records = outgoing.read()
            if records:
                self.send(tds.split_packets(tds.PT_PRELOGIN, records, self.packet_size))

        try:
            while True:
                try:
                    tls.do_handshake()
                    break
                except ssl.SSLWantReadError:
                    flush()
                    ptype, payload = read_message(self.channel)
                    if ptype != tds.PT_PRELOGIN:
                        self.log("expected the TLS handshake, got packet type", ptype)
                        return False
                    incoming.write(payload)
            flush()
        except ssl.SSLError as e:
            flush()  # the alert that tells the client why
            self.log("TLS handshake failed:", e)
            return False
        self.log("TLS handshake done: %s, %s" % (tls.version(), tls.cipher()[0]))
        self.channel = TlsChannel(self.sock, tls, incoming, outgoing)
        return True

    def login(self):
        first = self.prelogin()
        if first is None:
            return False
        ptype, payload = read_message(self.channel, first)
        if ptype != tds.PT_LOGIN7:
            self.log("expected a login, got packet type", ptype)
            return False
        login = tds.parse_login7(payload)
        size = login.packet_size or 4096
        self.packet_size = max(512, min(size, 32767))
        self.log("login user=%r db=%r app=%r packet=%d tds=%08x" % (login.user, login.database, login.app,
                                                                      self.packet_size, login.tds_version))
        name = self.server.name
        failed = tds.error(18456, 1, 14, "Login failed for user '%s'." % login.user, name, "", 1)
        if login.user.lower() != self.server.user.lower() or login.password != self.server.password:
            self.reply(failed + tds.done(tds.DONE_ERROR))
            return False
        session = Session(self.server, login)
        session.encryption = self.encryption
        session.client_address = self.peer[0] if self.peer else ""
        database = login.database or "master"
        try:
            opened = session.use(database, login=True)
        except SqlError as e:
            self.reply(tds.error(e.number, e.state, e.severity, e.text, name) + failed + tds.done(tds.DONE_ERROR))
            return False
        if opened is None:
            text = 'Cannot open database "%s" requested by the login. The login failed.' % database
            self.reply(tds.error(4060, 1, 11, text, name) + failed + tds.done(tds.DONE_ERROR))
            return False
        with self.server.lock:
            self.server.sessions[session.spid] = session
        self.session = session
        out = (tds.envchange(tds.ENV_DATABASE, opened, "master")
               + tds.info(5701, 2, 0, "Changed database context to '%s'." % opened, name)
               + tds.envchange_bytes(tds.ENV_COLLATION, tds.COLLATION)
               + tds.envchange(tds.ENV_LANGUAGE, "us_english")
               + tds.info(5703, 1, 0, "Changed language setting to us_english.", name)
               + tds.loginack("Microsoft SQL Server", VERSION)
               + tds.envchange(tds.ENV_PACKETSIZE, str(self.packet_size), str(size if size else 4096))
               + tds.done(0))
        self.reply(out)
        return True

    # ------------------------------------------------------------ requests

    def reader(self):
        try:
            while True:
                ptype, payload = read_message(self.channel)
                if ptype == tds.PT_ATTENTION:
                    self.session.cancel.set()
                self.queue.put((ptype, payload))
        except (ClientGone, OSError):
            # The client has gone: its session no longer holds its database, even before it is torn down.
            self.session.gone = True
            self.session.cancel.set()
            self.queue.put(None)

    def serve(self):
        if not self.login():
            return
        threading.Thread(target=self.reader, daemon=True, name="tds-reader").start()
        while True:
            item = self.queue.get()
            if item is None:
                return
            ptype, payload = item
            if ptype == tds.PT_ATTENTION:
                if self.acked > 0:
                    self.acked -= 1
                else:
                    self.reply(tds.done(tds.DONE_ATTN))
                    self.session.cancel.clear()
                continue
            self.request(ptype, payload)

    def request(self, ptype, payload):
        session = self.session
        resp = Response(self.send, self.packet_size)
        try:
            if ptype == tds.PT_SQL_BATCH:
                text = tds.skip_all_headers(payload).decode("utf-16-le", errors="replace")
                self.log("batch:", text.replace("\r\n", "\n").strip())
                self.server.record_statement("batch", text)
                session.run_batch(text, resp)
            elif ptype == tds.PT_RPC:
                self.rpc(payload, resp)
            elif ptype == tds.PT_TRANS_MGR:
                self.transaction_request(payload, resp)
            else:
                self.log("unexpected packet type", ptype)
                resp.error(SqlError(4002, "The incoming tabular data stream (TDS) protocol stream is incorrect. "
                                          "The stream ended unexpectedly.", 16, 1), self.server.name)
                resp.done(tds.DONE_ERROR)
            if session.cancel.is_set():
                raise Cancelled()
            resp.finish()
        except Cancelled:
            self.log("cancelled")
            resp.finish(attention=True)
            self.acked += 1
            session.cancel.clear()
        except (ClientGone, OSError):
            raise
        except Exception as exc:  # a fault of the stand-in itself: report it to the client, keep serving
            self.server.log("internal error: " + traceback.format_exc())
            resp.pending_done = None
            resp.error(SqlError(50000, "Stand-in internal error: %s" % exc, 16, 1), self.server.name)
            resp.done(tds.DONE_ERROR)
            resp.finish()

    def rpc(self, payload, resp):
        session = self.session
        resp.done_token = tds.TOK_DONEINPROC
        for req in tds.parse_rpc(payload):
            self.log("rpc:", req.proc, req.params)
            if req.proc in ("sp_executesql", "sp_prepare", "sp_prepexec"):
                index = 0 if req.proc == "sp_executesql" else 2
                self.server.record_statement("rpc " + req.proc,
                                             str(req.params[index].value or "") if len(req.params) > index else "")
            else:
                self.server.record_statement("rpc " + str(req.proc), "")
            status = 0
            output = b""
            params = req.params
            try:
                if req.proc == "sp_executesql":
                    statement = str(params[0].value or "") if params else ""
                    definition = str(params[1].value or "") if len(params) > 1 else ""
                    variables = session.declare_parameters(definition, [(p.name.lower() or None, p.value)
                                                                        for p in params[2:]], 1)
                    session.run_batch(statement, resp, variables)
                elif req.proc in ("sp_prepare", "sp_prepexec"):
                    definition = str(params[1].value or "") if len(params) > 1 else ""
                    statement = str(params[2].value or "") if len(params) > 2 else ""
                    handle = session.next_handle
                    session.next_handle += 1
                    session.prepared[handle] = (definition, statement)
                    output = return_value(params[0].name or "@handle", handle)
                    if req.proc == "sp_prepare":
                        # The reply describes the statement's result columns, as SQL Server's does.
                        variables = session.declare_parameters(definition, [], 1)
                        session.metadata_only = "prepare"
                        try:
                            session.run_batch(statement, resp, variables)
                        finally:
                            session.metadata_only = None
                    if req.proc == "sp_prepexec":
                        variables = session.declare_parameters(definition, [(p.name.lower() or None, p.value)
                                                                            for p in params[3:]], 1)
                        session.run_batch(statement, resp, variables)
                elif req.proc == "sp_execute":
                    handle = params[0].value if params else None
                    if handle not in session.prepared:
                        raise SqlError(8179, "Could not find prepared statement with handle %s." % handle, 16, 4)
                    definition, statement = session.prepared[handle]
                    variables = session.declare_parameters(definition, [(p.name.lower() or None, p.value)
                                                                        for p in params[1:]], 1)
                    session.run_batch(statement, resp, variables)
                elif req.proc == "sp_unprepare":
                    session.prepared.pop(params[0].value if params else None, None)
                else:
                    handler = getattr(session, "proc_" + req.proc, None)
                    if handler is None:
                        raise SqlError(2812, "Could not find stored procedure '%s'." % req.proc, 16, 62)
                    session.resp = resp
                    status = handler([(p.name.lower() or None, p.value) for p in params], 1) or 0
            except SqlError as e:
                resp.error(e, self.server.name, req.proc)
                status = -6
            resp.token(tds.return_status(status) + output)
            resp.done(tds.DONE_ERROR if status else 0, token=tds.TOK_DONEPROC)

    def transaction_request(self, payload, resp):
        body = tds.skip_all_headers(payload)
        (kind,) = struct.unpack_from("<H", body, 0)
        session = self.session
        descriptor = session.spid.to_bytes(8, "little")
        conn = session.conn
        if kind == 5:  # begin
            if session.trancount == 0:
                conn.execute("BEGIN")
            session.trancount += 1
            resp.token(tds.envchange_bytes(tds.ENV_BEGIN_TRAN, descriptor))
        elif kind in (7, 8):  # commit, rollback
            if session.trancount > 0:
                conn.execute("COMMIT" if kind == 7 else "ROLLBACK")
                session.trancount = 0
            resp.token(tds.envchange_bytes(tds.ENV_COMMIT_TRAN if kind == 7 else tds.ENV_ROLLBACK_TRAN, b"",
                                           descriptor))
            # A flag after the (empty) name asks for a new transaction at once.
            pos = 2
            if kind == 7 or kind == 8:
                name_len = body[pos] if len(body) > pos else 0
                pos += 1 + 2 * name_len
                flags = body[pos] if len(body) > pos else 0
                if flags & 1:
                    conn.execute("BEGIN")
                    session.trancount = 1
                    resp.token(tds.envchange_bytes(tds.ENV_BEGIN_TRAN, descriptor))
        resp.done()


def return_value(name, value):
    """RETURNVALUE token for an int output parameter."""
    body = (struct.pack("<H", 0) + tds.b_varchar(name) + bytes([1]) + struct.pack("<IH", 0, 0)
            + bytes([tds.T_INTN, 4, 4]) + struct.pack("<i", value))
    return bytes([0xAC]) + body


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server.standin
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Connection(server, self.request, self.client_address)
        try:
            conn.serve()
        except (ClientGone, OSError):
            pass
        except Exception:
            server.log("connection failed: " + traceback.format_exc())
        finally:
            if conn.session is not None:
                conn.session.cancel.set()
                conn.session.close()


class TdsServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, standin):
        self.standin = standin
        super().__init__(address, _Handler)


def tls_context(certfile, keyfile):
    """The server's TLS settings: TLS 1.2 at most, as FreeTDS 1.3 with GnuTLS hangs in a TLS 1.3 handshake wrapped
    in pre-login packets (so do older SQL Servers' clients); no renegotiation."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.options |= ssl.OP_NO_RENEGOTIATION
    context.load_cert_chain(certfile, keyfile)
    return context


def make_server(host, port, data_dir, user, password, verbose=False, log=None, tls_mode=tds.SERVER_NONE,
                certfile=None, keyfile=None, statement_log=None):
    """tls_mode is tds.SERVER_OFFER, SERVER_FORCE (both need certfile and keyfile) or SERVER_NONE. statement_log:
    a file that gets every statement a client sends (see Server.record_statement)."""
    standin = Server(data_dir, user, password, verbose, log)
    standin.statement_log = statement_log
    standin.tls_mode = tls_mode
    standin.tls_context = tls_context(certfile, keyfile) if tls_mode != tds.SERVER_NONE else None
    return TdsServer((host, port), standin)
