"""TDS 7.x wire format: packets, the login record, and the tokens a SQL Server sends back."""

import datetime
import decimal
import struct
import uuid

# Packet types
PT_SQL_BATCH = 0x01
PT_RPC = 0x03
PT_REPLY = 0x04
PT_ATTENTION = 0x06
PT_TRANS_MGR = 0x0E
PT_LOGIN7 = 0x10
PT_PRELOGIN = 0x12

STATUS_EOM = 0x01

# Tokens
TOK_COLMETADATA = 0x81
TOK_ERROR = 0xAA
TOK_INFO = 0xAB
TOK_RETURNSTATUS = 0x79
TOK_LOGINACK = 0xAD
TOK_ROW = 0xD1
TOK_ENVCHANGE = 0xE3
TOK_DONE = 0xFD
TOK_DONEPROC = 0xFE
TOK_DONEINPROC = 0xFF

DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

# ENVCHANGE kinds
ENV_DATABASE = 1
ENV_LANGUAGE = 2
ENV_PACKETSIZE = 4
ENV_COLLATION = 7
ENV_BEGIN_TRAN = 8
ENV_COMMIT_TRAN = 9
ENV_ROLLBACK_TRAN = 10

# Data types
T_INTN = 0x26
T_BITN = 0x68
T_DECIMALN = 0x6A
T_NUMERICN = 0x6C
T_FLTN = 0x6D
T_MONEYN = 0x6E
T_DATETIMN = 0x6F
T_BIGVARBIN = 0xA5
T_BIGVARCHR = 0xA7
T_BIGCHAR = 0xAF
T_NVARCHAR = 0xE7
T_NCHAR = 0xEF
# Fixed-length types that may arrive as RPC parameters
T_INT1 = 0x30
T_BIT = 0x32
T_INT2 = 0x34
T_INT4 = 0x38
T_DATETIM4 = 0x3A
T_FLT4 = 0x3B
T_MONEY = 0x3C
T_DATETIME = 0x3D
T_FLT8 = 0x3E
T_MONEY4 = 0x7A
T_INT8 = 0x7F
T_NULL = 0x1F
T_GUID = 0x24
T_DATEN = 0x28
T_TIMEN = 0x29
T_DATETIME2N = 0x2A
T_DATETIMEOFFSETN = 0x2B
T_BIGBINARY = 0xAD
T_TEXT = 0x23
T_NTEXT = 0x63
T_IMAGE = 0x22

TDS74 = 0x74000004

# SQL_Latin1_General_CP1_CI_AS: LCID 0x0409 with the case-, kana- and width-insensitive flags, sort id 52.
# Its sort id tells clients that single-byte text is Windows-1252.
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])
SINGLE_BYTE_CODEC = "cp1252"

PLP_NULL = 0xFFFFFFFFFFFFFFFF
USHORT_MAX = 0xFFFF

DATETIME_EPOCH = datetime.datetime(1900, 1, 1)


class ProtocolError(Exception):
    pass


def header(ptype, status, length, spid=0, packet_id=1):
    return struct.pack(">BBHHBB", ptype, status, length, spid, packet_id, 0)


def split_packets(ptype, payload, packet_size, spid=0):
    """Cut one message into packets of at most packet_size bytes; the last one carries end-of-message."""
    room = packet_size - 8
    packets = []
    pos = 0
    packet_id = 1
    while True:
        chunk = payload[pos:pos + room]
        pos += len(chunk)
        last = pos >= len(payload)
        packets.append(header(ptype, STATUS_EOM if last else 0, len(chunk) + 8, spid, packet_id) + chunk)
        packet_id = (packet_id + 1) & 0xFF
        if last:
            return b"".join(packets)


# ---------------------------------------------------------------- strings

def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def b_varchar(text):
    data = text.encode("utf-16-le")
    if len(data) // 2 > 255:
        data = data[:510]
    return struct.pack("<B", len(data) // 2) + data


def read_b_varchar(buf, pos):
    n = buf[pos]
    pos += 1
    return buf[pos:pos + 2 * n].decode("utf-16-le"), pos + 2 * n


def read_us_varchar(buf, pos):
    (n,) = struct.unpack_from("<H", buf, pos)
    pos += 2
    return buf[pos:pos + 2 * n].decode("utf-16-le"), pos + 2 * n


# ---------------------------------------------------------------- pre-login

PL_VERSION = 0
PL_ENCRYPTION = 1
PL_INSTOPT = 2
PL_THREADID = 3
PL_MARS = 4
PL_TERMINATOR = 0xFF

# The ENCRYPTION option: what each side can do or wants. A client says OFF (can, does not insist), ON (insists) or
# NOT_SUP (cannot); a server says OFF, ON, NOT_SUP, or REQ (insists on the whole session). Bit 0x80 (a client
# certificate) is not served.
ENCRYPT_OFF = 0x00
ENCRYPT_ON = 0x01
ENCRYPT_NOT_SUP = 0x02
ENCRYPT_REQ = 0x03
ENCRYPT_NAMES = {ENCRYPT_OFF: "ENCRYPT_OFF", ENCRYPT_ON: "ENCRYPT_ON", ENCRYPT_NOT_SUP: "ENCRYPT_NOT_SUP",
                 ENCRYPT_REQ: "ENCRYPT_REQ"}

# How much of a connection travels in TLS once both sides have spoken.
TLS_NONE = "none"  # nothing: plain TCP throughout
TLS_LOGIN = "login"  # the handshake, then the first LOGIN7 packet; everything after it in clear
TLS_SESSION = "session"  # the handshake, then every packet of the session, both ways
TLS_REFUSED = "refused"  # the client cannot do what the server insists on: the server closes the connection

# The server's settings, as SQL Server has them.
SERVER_OFFER = "offer"  # a certificate; encryption when the client asks for it, else the login only
SERVER_FORCE = "force"  # a certificate and "Force Encryption": the whole session, whatever the client says
SERVER_NONE = "none"  # no certificate: nothing is encrypted


def negotiate_encryption(server_mode, client):
    """The server's ENCRYPTION answer to the client's value, and how much of the connection is then encrypted.

    SQL Server's matrix (the outcome follows from the two values that cross, the same on both sides):
        client says     server has a certificate   server forces encryption   server has no certificate
        ENCRYPT_OFF     OFF -> login only          REQ -> whole session        NOT_SUP -> none
        ENCRYPT_ON      ON  -> whole session       ON  -> whole session        NOT_SUP -> none (the client ends)
        ENCRYPT_NOT_SUP NOT_SUP -> none            REQ -> refused (closed)     NOT_SUP -> none
    A client's ENCRYPT_REQ is read as ENCRYPT_ON; an option the client left out as ENCRYPT_NOT_SUP.
    """
    client = ENCRYPT_NOT_SUP if client is None else client & 0x0F
    if client == ENCRYPT_REQ:
        client = ENCRYPT_ON
    if server_mode == SERVER_NONE or client not in (ENCRYPT_OFF, ENCRYPT_ON, ENCRYPT_NOT_SUP):
        return ENCRYPT_NOT_SUP, TLS_NONE
    if server_mode == SERVER_FORCE:
        if client == ENCRYPT_NOT_SUP:
            return ENCRYPT_REQ, TLS_REFUSED
        return (ENCRYPT_ON if client == ENCRYPT_ON else ENCRYPT_REQ), TLS_SESSION
    if client == ENCRYPT_ON:
        return ENCRYPT_ON, TLS_SESSION
    if client == ENCRYPT_OFF:
        return ENCRYPT_OFF, TLS_LOGIN
    return ENCRYPT_NOT_SUP, TLS_NONE


def parse_prelogin(payload):
    options = {}
    pos = 0
    while pos + 5 <= len(payload) and payload[pos] != PL_TERMINATOR:
        token, offset, length = struct.unpack_from(">BHH", payload, pos)
        options[token] = payload[offset:offset + length]
        pos += 5
    return options


def client_encryption(payload):
    """The ENCRYPTION value of a client's PRELOGIN, or None when it has none."""
    value = parse_prelogin(payload).get(PL_ENCRYPTION)
    return value[0] if value else None


def prelogin_reply(server_version=(16, 0, 1000, 0), encryption=ENCRYPT_NOT_SUP):
    major, minor, build, sub = server_version
    opts = [
        (PL_VERSION, struct.pack(">BBHH", major, minor, build, sub)),
        (PL_ENCRYPTION, bytes([encryption])),
        (PL_INSTOPT, b"\x00"),
        (PL_THREADID, b""),
        (PL_MARS, b"\x00"),
    ]
    offset = len(opts) * 5 + 1
    head = b""
    body = b""
    for token, data in opts:
        head += struct.pack(">BHH", token, offset + len(body), len(data))
        body += data
    return head + bytes([PL_TERMINATOR]) + body


# ---------------------------------------------------------------- login

def unscramble_password(data):
    out = bytearray()
    for b in data:
        b ^= 0xA5
        out.append(((b & 0x0F) << 4) | (b >> 4))
    return bytes(out)


class Login:
    def __init__(self):
        self.tds_version = 0
        self.packet_size = 4096
        self.host = ""
        self.user = ""
        self.password = ""
        self.app = ""
        self.server = ""
        self.library = ""
        self.language = ""
        self.database = ""


def parse_login7(payload):
    if len(payload) < 94:
        raise ProtocolError("LOGIN7 record too short")
    login = Login()
    (_length, login.tds_version, login.packet_size) = struct.unpack_from("<III", payload, 0)

    def field(at, scramble=False):
        offset, count = struct.unpack_from("<HH", payload, at)
        raw = payload[offset:offset + 2 * count]
        if scramble:
            raw = unscramble_password(raw)
        return raw.decode("utf-16-le", errors="replace")

    login.host = field(36)
    login.user = field(40)
    login.password = field(44, scramble=True)
    login.app = field(48)
    login.server = field(52)
    login.library = field(60)
    login.language = field(64)
    login.database = field(68)
    return login


# ---------------------------------------------------------------- tokens

def envchange(kind, new, old=""):
    body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body


def envchange_bytes(kind, new, old=b""):
    body = bytes([kind, len(new)]) + new + bytes([len(old)]) + old
    return struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body


def message(token, number, state, severity, text, server, proc="", line=1):
    body = (struct.pack("<iBB", number, state, severity) + us_varchar(text) + b_varchar(server) + b_varchar(proc)
            + struct.pack("<i", line))
    return struct.pack("<BH", token, len(body)) + body


def error(number, state, severity, text, server, proc="", line=1):
    return message(TOK_ERROR, number, state, severity, text, server, proc, line)


def info(number, state, severity, text, server, proc="", line=1):
    return message(TOK_INFO, number, state, severity, text, server, proc, line)


def loginack(prog_name="Microsoft SQL Server", version=(16, 0, 1000, 0)):
    major, minor, build, _ = version
    body = (bytes([1]) + struct.pack(">I", TDS74) + b_varchar(prog_name)
            + struct.pack(">BBH", major, minor, build))
    return struct.pack("<BH", TOK_LOGINACK, len(body)) + body


def done(status=DONE_FINAL, count=0, curcmd=0, token=TOK_DONE):
    return struct.pack("<BHHQ", token, status, curcmd, count)


def return_status(value):
    return struct.pack("<Bi", TOK_RETURNSTATUS, value)


# ---------------------------------------------------------------- column types

class ColumnType:
    """A SQL Server column type as it goes on the wire."""

    def __init__(self, name, length=None, precision=None, scale=None, identity=False, nullable=True,
                 computed=False):
        self.name = name  # int, bigint, smallint, tinyint, bit, float, real, money, smallmoney, decimal,
        # numeric, datetime, smalldatetime, varchar, char, nvarchar, nchar, varbinary, text, ntext
        self.length = length  # characters for text types, -1 for (max)
        self.precision = precision
        self.scale = scale
        self.identity = identity
        self.nullable = nullable
        self.computed = computed

    def __repr__(self):
        return "ColumnType(%s,%s,%s,%s,id=%s)" % (self.name, self.length, self.precision, self.scale,
                                                 self.identity)

    @property
    def is_text(self):
        return self.name in ("varchar", "char", "text", "nvarchar", "nchar", "ntext", "sysname")

    @property
    def is_unicode(self):
        return self.name in ("nvarchar", "nchar", "ntext", "sysname")

    def is_plp(self):
        return self.length == -1 and self.name in ("varchar", "nvarchar", "varbinary")


INT_SIZES = {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8}


def _text_type_info(ct):
    if ct.name in ("text", "ntext"):
        # Sent as the (max) forms: older blob tokens need table names.
        ct = ColumnType("nvarchar" if ct.name == "ntext" else "varchar", -1)
    if ct.is_plp():
        maxlen = USHORT_MAX
    elif ct.is_unicode:
        maxlen = max(1, min(ct.length or 1, 4000)) * 2
    else:
        maxlen = max(1, min(ct.length or 1, 8000))
    tag = T_NVARCHAR if ct.is_unicode else T_BIGVARCHR
    if ct.name in ("char", "nchar") and not ct.is_plp():
        tag = T_NCHAR if ct.is_unicode else T_BIGCHAR
    return struct.pack("<BH", tag, maxlen) + COLLATION


def decimal_storage(precision):
    if precision <= 9:
        return 5
    if precision <= 19:
        return 9
    if precision <= 28:
        return 13
    return 17


def type_info(ct):
    n = ct.name
    if n in INT_SIZES:
        return bytes([T_INTN, INT_SIZES[n]])
    if n == "bit":
        return bytes([T_BITN, 1])
    if n == "float":
        return bytes([T_FLTN, 8])
    if n == "real":
        return bytes([T_FLTN, 4])
    if n == "money":
        return bytes([T_MONEYN, 8])
    if n == "smallmoney":
        return bytes([T_MONEYN, 4])
    if n in ("decimal", "numeric"):
        p = ct.precision or 18
        s = ct.scale or 0
        return bytes([T_DECIMALN if n == "decimal" else T_NUMERICN, decimal_storage(p), p, s])
    if n == "datetime":
        return bytes([T_DATETIMN, 8])
    if n == "date":
        return bytes([T_DATEN])
    if n == "uniqueidentifier":
        return bytes([T_GUID, 16])
    if n == "smalldatetime":
        return bytes([T_DATETIMN, 4])
    if ct.is_text:
        return _text_type_info(ct)
    if n in ("varbinary", "binary", "image"):
        if ct.length == -1 or n == "image":
            return struct.pack("<BH", T_BIGVARBIN, USHORT_MAX)
        return struct.pack("<BH", T_BIGVARBIN, max(1, min(ct.length or 1, 8000)))
    raise ValueError("no wire form for type " + n)


def colmetadata(columns):
    """columns: list of (name, ColumnType)."""
    out = [struct.pack("<BH", TOK_COLMETADATA, len(columns))]
    for name, ct in columns:
        flags = 0
        if ct.nullable:
            flags |= 0x0001
        if ct.identity:
            flags |= 0x0010
        elif ct.computed:
            flags |= 0x0020
        else:
            flags |= 0x0008  # updatable: read/write
        out.append(struct.pack("<IH", 0, flags) + type_info(ct) + b_varchar(name))
    return b"".join(out)


def encode_datetime(value, small=False):
    delta = value - DATETIME_EPOCH
    days = delta.days
    seconds = delta.seconds + delta.microseconds / 1e6
    if small:
        minutes = int(round(seconds / 60.0))
        if minutes >= 1440:
            days += 1
            minutes -= 1440
        return struct.pack("<HH", days, minutes)
    ticks = int(round(seconds * 300))
    if ticks >= 300 * 86400:
        days += 1
        ticks -= 300 * 86400
    return struct.pack("<iI", days, ticks)


def encode_value(ct, value):
    """One column value of a ROW token; value is already converted to the column's Python form."""
    n = ct.name
    if n in INT_SIZES:
        if value is None:
            return b"\x00"
        size = INT_SIZES[n]
        fmt = {1: "<B", 2: "<h", 4: "<i", 8: "<q"}[size]
        return bytes([size]) + struct.pack(fmt, value)
    if n == "bit":
        return b"\x00" if value is None else bytes([1, 1 if value else 0])
    if n in ("float", "real"):
        if value is None:
            return b"\x00"
        return b"\x08" + struct.pack("<d", value) if n == "float" else b"\x04" + struct.pack("<f", value)
    if n in ("money", "smallmoney"):
        if value is None:
            return b"\x00"
        scaled = int((decimal.Decimal(value) * 10000).to_integral_value(rounding=decimal.ROUND_HALF_UP))
        if n == "smallmoney":
            return b"\x04" + struct.pack("<i", scaled)
        return b"\x08" + struct.pack("<iI", scaled >> 32, scaled & 0xFFFFFFFF)
    if n in ("decimal", "numeric"):
        if value is None:
            return b"\x00"
        p = ct.precision or 18
        s = ct.scale or 0
        size = decimal_storage(p)
        scaled = int((decimal.Decimal(value).scaleb(s)).to_integral_value(rounding=decimal.ROUND_HALF_UP))
        sign = 1 if scaled >= 0 else 0
        return bytes([size, sign]) + abs(scaled).to_bytes(size - 1, "little")
    if n == "date":
        if value is None:
            return b"\x00"
        days = (value.date() - datetime.date(1, 1, 1)).days
        return b"\x03" + days.to_bytes(3, "little")
    if n == "uniqueidentifier":
        if value is None:
            return b"\x00"
        return b"\x10" + uuid.UUID(str(value)).bytes_le
    if n in ("datetime", "smalldatetime"):
        if value is None:
            return b"\x00"
        small = n == "smalldatetime"
        return bytes([4 if small else 8]) + encode_datetime(value, small)
    if ct.is_text or n in ("varbinary", "binary", "image"):
        if value is None:
            data = None
        elif isinstance(value, bytes):
            data = value
        elif ct.is_unicode:
            data = value.encode("utf-16-le")
        else:
            data = value.encode(SINGLE_BYTE_CODEC, errors="replace")
        plp = ct.is_plp() or n in ("text", "ntext", "image")
        if plp:
            if data is None:
                return struct.pack("<Q", PLP_NULL)
            out = struct.pack("<Q", len(data))
            if data:
                out += struct.pack("<I", len(data)) + data
            return out + struct.pack("<I", 0)
        if data is None:
            return struct.pack("<H", USHORT_MAX)
        return struct.pack("<H", len(data)) + data
    raise ValueError("no wire form for type " + n)


def row(columns, values):
    return bytes([TOK_ROW]) + b"".join(encode_value(ct, v) for (_, ct), v in zip(columns, values))


# ---------------------------------------------------------------- requests

def skip_all_headers(payload):
    """SQL batch and RPC requests of TDS 7.2+ begin with ALL_HEADERS (total length first)."""
    if len(payload) >= 4:
        (total,) = struct.unpack_from("<I", payload, 0)
        if 4 <= total <= len(payload) and total < 1024:
            return payload[total:]
    return payload


def decode_datetime(days, ticks):
    return DATETIME_EPOCH + datetime.timedelta(days=days, seconds=ticks / 300.0)


class RpcParam:
    def __init__(self, name, value, type_name):
        self.name = name
        self.value = value
        self.type_name = type_name

    def __repr__(self):
        return "RpcParam(%r,%r,%s)" % (self.name, self.value, self.type_name)


class RpcRequest:
    def __init__(self, proc, params):
        self.proc = proc  # name in lower case, or a well-known id number
        self.params = params


WELL_KNOWN_PROCS = {1: "sp_cursor", 2: "sp_cursoropen", 3: "sp_cursorprepare", 4: "sp_cursorexecute",
                    5: "sp_cursorprepexec", 6: "sp_cursorunprepare", 7: "sp_cursorfetch", 8: "sp_cursoroption",
                    9: "sp_cursorclose", 10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute",
                    13: "sp_prepexec", 14: "sp_prepexecrpc", 15: "sp_unprepare"}


def _read_plp(buf, pos):
    (total,) = struct.unpack_from("<Q", buf, pos)
    pos += 8
    if total == PLP_NULL:
        return None, pos
    parts = []
    while True:
        (n,) = struct.unpack_from("<I", buf, pos)
        pos += 4
        if n == 0:
            break
        parts.append(buf[pos:pos + n])
        pos += n
    return b"".join(parts), pos


def _read_type_and_value(buf, pos):
    """Reads TYPE_INFO and one value of an RPC parameter; returns (python value, type name, new pos)."""
    tag = buf[pos]
    pos += 1
    fixed = {T_INT1: (1, "<B", "tinyint"), T_INT2: (2, "<h", "smallint"), T_INT4: (4, "<i", "int"),
             T_INT8: (8, "<q", "bigint"), T_FLT4: (4, "<f", "real"), T_FLT8: (8, "<d", "float"),
             T_BIT: (1, "<B", "bit")}
    if tag in fixed:
        size, fmt, name = fixed[tag]
        (v,) = struct.unpack_from(fmt, buf, pos)
        return v, name, pos + size
    if tag == T_NULL:
        return None, "int", pos
    if tag in (T_INTN, T_BITN, T_FLTN, T_MONEYN, T_DATETIMN, T_GUID):
        pos += 1  # max length
        n = buf[pos]
        pos += 1
        data = buf[pos:pos + n]
        pos += n
        if n == 0:
            names = {T_INTN: "int", T_BITN: "bit", T_FLTN: "float", T_MONEYN: "money", T_DATETIMN: "datetime",
                     T_GUID: "uniqueidentifier"}
            return None, names[tag], pos
        if tag == T_INTN:
            return int.from_bytes(data, "little", signed=True), {1: "tinyint", 2: "smallint", 4: "int",
                                                                   8: "bigint"}[n], pos
        if tag == T_BITN:
            return 1 if data[0] else 0, "bit", pos
        if tag == T_FLTN:
            return struct.unpack("<d" if n == 8 else "<f", data)[0], "float", pos
        if tag == T_MONEYN:
            if n == 4:
                v = struct.unpack("<i", data)[0]
            else:
                hi, lo = struct.unpack("<iI", data)
                v = (hi << 32) | lo
            return float(decimal.Decimal(v) / 10000), "money", pos
        if tag == T_DATETIMN:
            if n == 4:
                d, m = struct.unpack("<HH", data)
                return DATETIME_EPOCH + datetime.timedelta(days=d, minutes=m), "datetime", pos
            d, t = struct.unpack("<iI", data)
            return decode_datetime(d, t), "datetime", pos
        return str(uuid.UUID(bytes_le=data)).upper(), "uniqueidentifier", pos
    if tag in (T_DECIMALN, T_NUMERICN):
        pos += 1
        _precision, scale = buf[pos], buf[pos + 1]
        pos += 2
        n = buf[pos]
        pos += 1
        if n == 0:
            return None, "decimal", pos
        sign = buf[pos]
        mag = int.from_bytes(buf[pos + 1:pos + n], "little")
        pos += n
        v = decimal.Decimal(mag).scaleb(-scale)
        return float(v if sign else -v), "decimal", pos
    if tag in (T_DATEN,):
        n = buf[pos]
        pos += 1
        if n == 0:
            return None, "date", pos
        days = int.from_bytes(buf[pos:pos + 3], "little")
        return datetime.datetime(1, 1, 1) + datetime.timedelta(days=days), "date", pos + 3
    if tag in (T_TIMEN, T_DATETIME2N, T_DATETIMEOFFSETN):
        scale = buf[pos]
        pos += 1
        n = buf[pos]
        pos += 1
        if n == 0:
            return None, "datetime", pos
        data = buf[pos:pos + n]
        pos += n
        tlen = {0: 3, 1: 3, 2: 3, 3: 4, 4: 4, 5: 5, 6: 5, 7: 5}[scale]
        units = int.from_bytes(data[:tlen], "little")
        t = datetime.timedelta(seconds=units / (10 ** scale))
        if tag == T_TIMEN:
            return (datetime.datetime(1900, 1, 1) + t).time().isoformat(), "time", pos
        days = int.from_bytes(data[tlen:tlen + 3], "little")
        return datetime.datetime(1, 1, 1) + datetime.timedelta(days=days) + t, "datetime", pos
    if tag in (T_BIGVARCHR, T_BIGCHAR, T_NVARCHAR, T_NCHAR, T_BIGVARBIN, T_BIGBINARY):
        (maxlen,) = struct.unpack_from("<H", buf, pos)
        pos += 2
        if tag not in (T_BIGVARBIN, T_BIGBINARY):
            pos += 5  # collation
        if maxlen == USHORT_MAX:
            data, pos = _read_plp(buf, pos)
        else:
            (n,) = struct.unpack_from("<H", buf, pos)
            pos += 2
            data = None if n == USHORT_MAX else buf[pos:pos + n]
            pos += 0 if n == USHORT_MAX else n
        unicode = tag in (T_NVARCHAR, T_NCHAR)
        name = "nvarchar" if unicode else ("varbinary" if tag in (T_BIGVARBIN, T_BIGBINARY) else "varchar")
        if data is None:
            return None, name, pos
        if unicode:
            return data.decode("utf-16-le"), name, pos
        if name == "varbinary":
            return bytes(data), name, pos
        return data.decode(SINGLE_BYTE_CODEC, errors="replace"), name, pos
    if tag in (T_TEXT, T_NTEXT, T_IMAGE):
        pos += 4  # maximum length
        if tag != T_IMAGE:
            pos += 5  # collation
        (n,) = struct.unpack_from("<I", buf, pos)
        pos += 4
        name = {T_TEXT: "varchar", T_NTEXT: "nvarchar", T_IMAGE: "varbinary"}[tag]
        if n == 0xFFFFFFFF:
            return None, name, pos
        data = buf[pos:pos + n]
        pos += n
        if tag == T_NTEXT:
            return data.decode("utf-16-le"), name, pos
        if tag == T_IMAGE:
            return bytes(data), name, pos
        return data.decode(SINGLE_BYTE_CODEC, errors="replace"), name, pos
    raise ProtocolError("unsupported RPC parameter type 0x%02x" % tag)


def parse_rpc(payload):
    """Parses the RPC requests of one message (several may be batched, separated by 0x80 or 0xFF)."""
    buf = skip_all_headers(payload)
    requests = []
    pos = 0
    while pos < len(buf):
        (namelen,) = struct.unpack_from("<H", buf, pos)
        pos += 2
        if namelen == 0xFFFF:
            (proc_id,) = struct.unpack_from("<H", buf, pos)
            pos += 2
            proc = WELL_KNOWN_PROCS.get(proc_id, str(proc_id))
        else:
            proc = buf[pos:pos + 2 * namelen].decode("utf-16-le")
            pos += 2 * namelen
        pos += 2  # option flags
        params = []
        while pos < len(buf) and buf[pos] not in (0x80, 0xFF, 0xFE):
            name, pos = read_b_varchar(buf, pos)
            pos += 1  # status flags
            value, type_name, pos = _read_type_and_value(buf, pos)
            params.append(RpcParam(name, value, type_name))
        requests.append(RpcRequest(proc.lower(), params))
        if pos < len(buf):
            pos += 1
    return requests
