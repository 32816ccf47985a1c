"""FTP over TLS for the pyftpdlib servers of the tests and the demo.

tls_handler(base_handler_class, certfile, keyfile) gives a handler class that requires TLS on the control
connection (AUTH TLS before USER) and on every data connection (PROT P), with two mends that libcurl needs of
pyftpdlib 1.5:
  - a session id context, without which OpenSSL refuses the resumed TLS session that a client offers on each data
    connection;
  - a data connection that takes the client's TLS handshake as soon as it comes: libcurl starts it right after
    connecting, before the transfer command, and pyftpdlib takes early data for a closed connection.
"""

from OpenSSL import SSL
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler


class _DataHandler(TLS_DTPHandler):
    def readable(self):
        if self._ssl_accepting:
            return True
        if self._ssl_established and not self._initialized:
            return False
        return super().readable()


def tls_handler(base, certfile, keyfile, max_version=None):
    """max_version "1.0" or "1.1": the server offers TLS up to that version only (as an old server does), with the
    ciphers such a server has."""

    class Handler(base, TLS_FTPHandler):
        pass

    Handler.certfile = certfile
    Handler.keyfile = keyfile
    Handler.tls_control_required = True
    Handler.tls_data_required = True
    Handler.dtp_handler = _DataHandler
    context = Handler.get_ssl_context()
    context.set_session_id(b"molvar-ftps")
    if max_version:
        context.set_min_proto_version(SSL.TLS1_VERSION)
        context.set_max_proto_version({"1.0": SSL.TLS1_VERSION, "1.1": SSL.TLS1_1_VERSION}[max_version])
        context.set_cipher_list(b"DEFAULT:@SECLEVEL=0")
    Handler.ssl_context = context
    return Handler
