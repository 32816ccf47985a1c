"""T-SQL built-in functions as SQLite functions, and the conversions between stored values and column types."""

import datetime
import decimal
import math
import random
import re
import uuid
import zlib

from .arith import decimal_op
from .catalog import type_of_decl
from .tsql import SqlError

DATETIME_TEXT = "%Y-%m-%d %H:%M:%S"

_DATE_FORMATS = [
    (re.compile(r"^(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,7}))?)?)?$"), "ymd"),
    (re.compile(r"^(\d{4})(\d{2})(\d{2})(?: (\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,7}))?)?)?$"), "ymd"),
    (re.compile(r"^(\d{1,2})/(\d{1,2})/(\d{4})(?: (\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,7}))?)?)?$"), "mdy"),
    (re.compile(r"^(\d{4})/(\d{1,2})/(\d{1,2})(?: (\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,7}))?)?)?$"), "ymd"),
    (re.compile(r"^(\d{1,2})-(\d{1,2})-(\d{4})(?: (\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,7}))?)?)?$"), "mdy"),
    (re.compile(r"^(\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,7}))?)?$"), "time"),
]

DATETIME_EPOCH = datetime.datetime(1900, 1, 1)


def conversion_error(value, target):
    if isinstance(value, str):
        if target in ("datetime", "smalldatetime", "date", "time"):
            return SqlError(241, "Conversion failed when converting date and/or time from character string.", 16, 1)
        return SqlError(245, "Conversion failed when converting the varchar value '%s' to data type %s." % (
            value, target), 16, 1)
    return SqlError(8114, "Error converting data type to %s." % target, 16, 5)


def parse_datetime(value):
    """A stored value as a datetime, or None when it is no date."""
    if value is None:
        return None
    if isinstance(value, datetime.datetime):
        return value
    if isinstance(value, datetime.date):
        return datetime.datetime(value.year, value.month, value.day)
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return DATETIME_EPOCH + datetime.timedelta(days=value)
    if isinstance(value, bytes):
        return None
    text = str(value).strip()
    for rx, order in _DATE_FORMATS:
        m = rx.match(text)
        if not m:
            continue
        g = m.groups()
        try:
            if order == "time":
                h, mi, s, frac = g
                return datetime.datetime(1900, 1, 1, int(h), int(mi), int(s or 0),
                                         int((frac or "0").ljust(6, "0")[:6]))
            if order == "ymd":
                y, mo, d = int(g[0]), int(g[1]), int(g[2])
            else:
                mo, d, y = int(g[0]), int(g[1]), int(g[2])
            h, mi, s, frac = g[3], g[4], g[5], g[6]
            return datetime.datetime(y, mo, d, int(h or 0), int(mi or 0), int(s or 0),
                                     int((frac or "0").ljust(6, "0")[:6]))
        except ValueError:
            return None
    return None


def datetime_text(dt):
    """The stored form of a date and time: sortable text with milliseconds."""
    return dt.strftime(DATETIME_TEXT) + ".%03d" % (dt.microsecond // 1000)


def now_text():
    return datetime_text(datetime.datetime.now())


def to_number(value):
    if value is None or isinstance(value, (int, float)):
        return value
    if isinstance(value, bytes):
        return int.from_bytes(value, "big") if value else 0
    text = str(value).strip()
    try:
        return int(text)
    except ValueError:
        pass
    try:
        return float(text)
    except ValueError:
        raise conversion_error(value, "int") from None


def float_decimal(v):
    """A float as the decimal it stands for: rounded to the 15 significant digits a float carries, so that binary
    noise (38.114999999999995 for 38.115) does not decide a rounding."""
    return decimal.Context(prec=15).create_decimal(repr(v))


def convert_value(type_name, length, precision, scale, value, style=None):
    """CAST/CONVERT: a value to the stored form of a type."""
    if value is None:
        return None
    t = type_name
    if t in ("int", "bigint", "smallint", "tinyint", "bit"):
        if isinstance(value, float):
            v = int(value)
        elif isinstance(value, str):
            s = value.strip()
            if t == "bit" and s.lower() in ("true", "false"):
                return 1 if s.lower() == "true" else 0
            if not re.fullmatch(r"[+-]?\d+", s):
                raise conversion_error(value, t)
            v = int(s)
        elif isinstance(value, bytes):
            v = int.from_bytes(value, "big")
        else:
            v = int(value)
        if t == "bit":
            return 1 if v else 0
        limits = {"int": 2 ** 31, "bigint": 2 ** 63, "smallint": 2 ** 15, "tinyint": 256}
        lim = limits[t]
        if (t == "tinyint" and not 0 <= v < 256) or (t != "tinyint" and not -lim <= v < lim):
            raise SqlError(8115, "Arithmetic overflow error converting expression to data type %s." % t, 16, 2)
        return v
    if t in ("float", "real", "money", "smallmoney", "decimal", "numeric"):
        if isinstance(value, str):
            s = value.strip().replace("$", "") if t in ("money", "smallmoney") else value.strip()
            try:
                v = float(s)
            except ValueError:
                if t in ("decimal", "numeric"):
                    raise SqlError(8114, "Error converting data type varchar to numeric.", 16, 5) from None
                raise conversion_error(value, t) from None
        elif isinstance(value, bytes):
            v = float(int.from_bytes(value, "big"))
        else:
            v = float(value)
        if t in ("decimal", "numeric"):
            d = float_decimal(v).quantize(decimal.Decimal(1).scaleb(-(scale or 0)),
                                                  rounding=decimal.ROUND_HALF_UP)
            if len(d.as_tuple().digits) - 0 > (precision or 18) and abs(d) >= 1:
                if abs(d) >= decimal.Decimal(10) ** ((precision or 18) - (scale or 0)):
                    raise SqlError(8115, "Arithmetic overflow error converting %s to data type numeric." % (
                        "varchar" if isinstance(value, str) else "float"), 16, 8)
            return float(d)
        if t in ("money", "smallmoney"):
            return float(float_decimal(v).quantize(decimal.Decimal("0.0001"), rounding=decimal.ROUND_HALF_UP))
        return v
    if t in ("datetime", "smalldatetime", "date", "time"):
        dt = parse_datetime(value)
        if dt is None:
            raise conversion_error(value, t)
        if t == "date":
            return dt.strftime("%Y-%m-%d")
        if t == "time":
            return dt.strftime("%H:%M:%S")
        if t == "smalldatetime":
            dt = dt.replace(second=0, microsecond=0) + datetime.timedelta(minutes=1 if dt.second >= 30 else 0)
        return datetime_text(dt)
    if t in ("varchar", "char", "nvarchar", "nchar", "text", "ntext", "uniqueidentifier"):
        if isinstance(value, float):
            s = format_float(value)
        elif isinstance(value, bytes):
            s = value.decode("cp1252", errors="replace")
        else:
            s = str(value)
            dt = None
            if style is not None and re.match(r"^\d{4}-\d{2}-\d{2}", s):
                dt = parse_datetime(s)
            if dt is not None:
                s = format_date_style(dt, int(style))
        if length is not None and length > 0 and len(s) > length:
            if isinstance(value, (int, float)):
                return "*"
            s = s[:length]
        if t in ("char", "nchar") and length and length > 0:
            s = s.ljust(length)
        return s
    if t in ("varbinary", "binary", "image"):
        if isinstance(value, bytes):
            return value
        if isinstance(value, int):
            return value.to_bytes(4, "big", signed=True)
        return str(value).encode("cp1252", errors="replace")
    return value


def format_float(v):
    if v == int(v) and abs(v) < 1e15:
        return str(int(v))
    return repr(v)


def format_date_style(dt, style):
    styles = {
        101: "%m/%d/%Y", 1: "%m/%d/%y", 103: "%d/%m/%Y", 3: "%d/%m/%y", 104: "%d.%m.%Y", 4: "%d.%m.%y",
        105: "%d-%m-%Y", 5: "%d-%m-%y", 102: "%Y.%m.%d", 2: "%y.%m.%d", 111: "%Y/%m/%d", 11: "%y/%m/%d",
        112: "%Y%m%d", 12: "%y%m%d", 108: "%H:%M:%S", 8: "%H:%M:%S", 23: "%Y-%m-%d", 120: "%Y-%m-%d %H:%M:%S",
        20: "%Y-%m-%d %H:%M:%S",
    }
    if style in (121, 21, 126, 127):
        sep = "T" if style in (126, 127) else " "
        return dt.strftime("%Y-%m-%d" + sep + "%H:%M:%S") + ".%03d" % (dt.microsecond // 1000)
    fmt = styles.get(style)
    if fmt is None:
        return datetime_text(dt)
    return dt.strftime(fmt)


def parse_type_text(text):
    m = re.fullmatch(r"(\w+)(?:\((-?\d+)(?:,(\d+))?\))?", text)
    name = m.group(1)
    a = int(m.group(2)) if m.group(2) is not None else None
    b = int(m.group(3)) if m.group(3) is not None else None
    if name in ("decimal", "numeric"):
        return name, None, a, b
    return name, a, None, None


_PART_ALIASES = {"yy": "year", "yyyy": "year", "qq": "quarter", "q": "quarter", "mm": "month", "m": "month",
                 "dy": "dayofyear", "y": "dayofyear", "dd": "day", "d": "day", "wk": "week", "ww": "week",
                 "dw": "weekday", "hh": "hour", "mi": "minute", "n": "minute", "ss": "second", "s": "second",
                 "ms": "millisecond", "mcs": "microsecond", "ns": "nanosecond"}


def _part(p):
    p = p.lower()
    return _PART_ALIASES.get(p, p)


def _need_date(value):
    dt = parse_datetime(value)
    if dt is None and value is not None:
        raise conversion_error(value, "datetime")
    return dt


def dateadd(part, n, value):
    if n is None or value is None:
        return None
    dt = _need_date(value)
    part = _part(part)
    n = int(to_number(n))
    if part in ("year", "quarter", "month"):
        months = n * {"year": 12, "quarter": 3, "month": 1}[part]
        y, m = divmod(dt.month - 1 + months, 12)
        year = dt.year + y
        month = m + 1
        last = [31, 29 if (year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)) else 28, 31, 30, 31, 30, 31,
                31, 30, 31, 30, 31][month - 1]
        return datetime_text(dt.replace(year=year, month=month, day=min(dt.day, last)))
    seconds = {"dayofyear": 86400, "day": 86400, "weekday": 86400, "week": 7 * 86400, "hour": 3600, "minute": 60,
               "second": 1, "millisecond": 0.001, "microsecond": 1e-6, "nanosecond": 1e-9}.get(part)
    if seconds is None:
        raise SqlError(9810, "The datepart %s is not supported by date function dateadd for data type datetime." %
                       part, 16, 1)
    return datetime_text(dt + datetime.timedelta(seconds=n * seconds))


def datediff(part, a, b):
    if a is None or b is None:
        return None
    x = _need_date(a)
    y = _need_date(b)
    part = _part(part)
    if part == "year":
        return y.year - x.year
    if part == "quarter":
        return (y.year - x.year) * 4 + (y.month - 1) // 3 - (x.month - 1) // 3
    if part == "month":
        return (y.year - x.year) * 12 + y.month - x.month
    if part in ("day", "dayofyear", "weekday"):
        return (y.date() - x.date()).days
    if part == "week":
        # Week boundaries are Sundays (DATEFIRST 7).
        def week_start(d):
            return d.date() - datetime.timedelta(days=(d.weekday() + 1) % 7)
        return (week_start(y) - week_start(x)).days // 7
    tx = x.replace(microsecond=0)
    ty = y.replace(microsecond=0)
    if part == "hour":
        return int((ty.replace(minute=0, second=0) - tx.replace(minute=0, second=0)).total_seconds() // 3600)
    if part == "minute":
        return int((ty.replace(second=0) - tx.replace(second=0)).total_seconds() // 60)
    if part == "second":
        return int((ty - tx).total_seconds())
    if part == "millisecond":
        return int(round((y - x).total_seconds() * 1000))
    if part == "microsecond":
        return int(round((y - x).total_seconds() * 1e6))
    raise SqlError(9810, "The datepart %s is not supported by date function datediff for data type datetime." % part,
                   16, 1)


def datepart(part, value):
    if value is None:
        return None
    dt = _need_date(value)
    part = _part(part)
    if part == "year":
        return dt.year
    if part == "quarter":
        return (dt.month - 1) // 3 + 1
    if part == "month":
        return dt.month
    if part == "dayofyear":
        return dt.timetuple().tm_yday
    if part == "day":
        return dt.day
    if part == "week":
        jan1 = datetime.date(dt.year, 1, 1)
        return ((dt.date() - jan1).days + (jan1.weekday() + 1) % 7) // 7 + 1
    if part == "weekday":
        return (dt.weekday() + 1) % 7 + 1
    if part == "hour":
        return dt.hour
    if part == "minute":
        return dt.minute
    if part == "second":
        return dt.second
    if part == "millisecond":
        return dt.microsecond // 1000
    if part == "microsecond":
        return dt.microsecond
    if part == "nanosecond":
        return dt.microsecond * 1000
    raise SqlError(9810, "The datepart %s is not supported by date function datepart for data type datetime." % part,
                   16, 1)


def datename(part, value):
    if value is None:
        return None
    dt = _need_date(value)
    p = _part(part)
    if p == "month":
        return dt.strftime("%B")
    if p == "weekday":
        return dt.strftime("%A")
    return str(datepart(part, value))


def plus(a, b):
    """T-SQL '+': addition of numbers, concatenation of texts."""
    if a is None or b is None:
        return None
    if isinstance(a, str) and isinstance(b, str):
        return a + b
    if isinstance(a, bytes) and isinstance(b, bytes):
        return a + b
    if isinstance(a, str) and isinstance(b, (int, float)):
        dt = parse_datetime(a) if re.match(r"^\d{4}-\d{2}-\d{2}", a) else None
        if dt is not None:
            return datetime_text(dt + datetime.timedelta(days=b))
        return to_number(a) + b
    if isinstance(b, str) and isinstance(a, (int, float)):
        dt = parse_datetime(b) if re.match(r"^\d{4}-\d{2}-\d{2}", b) else None
        if dt is not None:
            return datetime_text(dt + datetime.timedelta(days=a))
        return a + to_number(b)
    return a + b


def charindex(needle, hay, start=None):
    if needle is None or hay is None:
        return None
    s = max(int(start or 1), 1) - 1
    return str(hay).lower().find(str(needle).lower(), s) + 1


def patindex(pattern, text):
    if pattern is None or text is None:
        return None
    rx = ""
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "%":
            rx += ".*"
        elif c == "_":
            rx += "."
        elif c == "[":
            j = pattern.find("]", i)
            if j < 0:
                rx += re.escape(c)
            else:
                body = pattern[i + 1:j]
                rx += "[" + ("^" + body[1:] if body.startswith("^") else body) + "]"
                i = j
        else:
            rx += re.escape(c)
        i += 1
    m = re.search("^" + rx + "$" if not pattern.startswith("%") else rx, str(text), re.IGNORECASE | re.DOTALL)
    if not m:
        return 0
    inner = rx[2:] if rx.startswith(".*") else rx
    inner = inner[:-2] if inner.endswith(".*") else inner
    m = re.search(inner, str(text), re.IGNORECASE | re.DOTALL)
    return m.start() + 1 if m else 0


def tsql_round(x, n=0, trunc=0):
    if x is None or n is None:
        return None
    d = decimal.Decimal(repr(float(x)) if isinstance(x, float) else str(x))
    q = decimal.Decimal(1).scaleb(-int(n))
    r = d.quantize(q, rounding=decimal.ROUND_DOWN if trunc else decimal.ROUND_HALF_UP) if int(n) >= 0 else \
        (d / (decimal.Decimal(10) ** -int(n))).quantize(1, rounding=decimal.ROUND_DOWN if trunc else
                                                       decimal.ROUND_HALF_UP) * (decimal.Decimal(10) ** -int(n))
    return int(r) if isinstance(x, int) else float(r)


def stuff(s, start, length, repl):
    if s is None or start is None or length is None:
        return None
    start = int(start)
    length = int(length)
    if start < 1 or start > len(s) or length < 0:
        return None
    return s[:start - 1] + (repl or "") + s[start - 1 + length:]


def tsql_str(x, length=10, decimals=0):
    if x is None:
        return None
    s = ("%." + str(int(decimals)) + "f") % float(x)
    if len(s) > int(length):
        return "*" * int(length)
    return s.rjust(int(length))


def isnumeric(x):
    if x is None:
        return 0
    if isinstance(x, (int, float)):
        return 1
    try:
        float(str(x).strip().replace("$", "").replace(",", ""))
        return 1
    except ValueError:
        return 0


def name_id(name):
    """A stable object id for a name."""
    return zlib.crc32(str(name).lower().encode("utf-8")) & 0x3FFFFFFF | 0x100


def register(conn, session):
    """Our T-SQL functions on one SQLite connection; session supplies the per-connection facts."""

    def guard(fn):
        def call(*args):
            try:
                return fn(*args)
            except SqlError as e:
                session.function_error = e
                raise
            except (ValueError, TypeError, ArithmeticError, OverflowError) as e:
                session.function_error = SqlError(8114, "Error converting data type: %s" % e, 16, 5)
                raise
        return call

    def f(name, nargs, fn, deterministic=True):
        conn.create_function(name, nargs, guard(fn), deterministic=deterministic)

    def text_or_none(fn):
        return lambda s, *a: None if s is None or any(x is None for x in a) else fn(str(s), *a)

    f("standin_plus", 2, plus)
    f("standin_len", 1, lambda s: None if s is None else len(
        (s.decode("latin-1") if isinstance(s, bytes) else str(s) if not isinstance(s, float) else format_float(
            s)).rstrip(" ")))
    f("standin_datalength", 1, lambda s: None if s is None else len(s) if isinstance(s, (bytes, str)) else 4)
    f("standin_charindex", 2, charindex)
    f("standin_charindex", 3, charindex)
    f("standin_patindex", 2, patindex)
    f("standin_left", 2, text_or_none(lambda s, n: s[:max(int(n), 0)]))
    f("standin_right", 2, text_or_none(lambda s, n: s[len(s) - int(n):] if int(n) > 0 else ""))
    f("standin_space", 1, lambda n: None if n is None else " " * max(int(n), 0))
    f("standin_replicate", 2, text_or_none(lambda s, n: s * max(int(n), 0)))
    f("standin_reverse", 1, text_or_none(lambda s: s[::-1]))
    f("standin_str", 1, tsql_str)
    f("standin_str", 2, tsql_str)
    f("standin_str", 3, tsql_str)
    f("standin_stuff", 4, stuff)
    f("standin_concat", -1, lambda *a: "".join("" if x is None else (format_float(x) if isinstance(x, float)
                                                                      else str(x)) for x in a))
    f("standin_isnumeric", 1, isnumeric)
    f("standin_year", 1, lambda v: datepart("year", v))
    f("standin_month", 1, lambda v: datepart("month", v))
    f("standin_day", 1, lambda v: datepart("day", v))
    f("standin_dateadd", 3, dateadd)
    f("standin_datediff", 3, datediff)
    f("standin_datediff_big", 3, datediff)
    f("standin_datepart", 2, datepart)
    f("standin_datename", 2, datename)
    f("standin_ceiling", 1, lambda x: None if x is None else math.ceil(to_number(x)))
    f("standin_floor", 1, lambda x: None if x is None else math.floor(to_number(x)))
    f("standin_power", 2, lambda x, y: None if x is None or y is None else (
        to_number(x) ** to_number(y) if isinstance(to_number(x), int) and to_number(y) >= 0 else
        float(to_number(x)) ** to_number(y)))
    f("standin_sqrt", 1, lambda x: None if x is None else math.sqrt(to_number(x)))
    f("standin_log", 1, lambda x: None if x is None else math.log(to_number(x)))
    f("standin_log", 2, lambda x, b: None if x is None or b is None else math.log(to_number(x), to_number(b)))
    f("standin_exp", 1, lambda x: None if x is None else math.exp(to_number(x)))
    f("standin_pi", 0, lambda: math.pi)
    f("standin_round", 2, tsql_round)
    f("standin_round", 3, tsql_round)
    f("standin_rand", 0, random.random, deterministic=False)
    f("standin_rand", 1, lambda seed: random.Random(seed).random(), deterministic=False)
    f("standin_name_id", 1, name_id)

    def convert(type_text, value, style, try_):
        name, length, precision, scale = parse_type_text(type_text)
        try:
            return convert_value(name, length, precision, scale, value, style)
        except SqlError:
            if try_:
                return None
            raise

    f("standin_convert", 4, convert)
    f("standin_decimal_op", 4, decimal_op)

    f("standin_getdate", 0, now_text, deterministic=False)
    f("standin_getutcdate", 0, lambda: datetime_text(datetime.datetime.utcnow()), deterministic=False)
    f("standin_newid", 0, lambda: str(uuid.uuid4()).upper(), deterministic=False)
    f("standin_db_name", 0, lambda: session.db, deterministic=False)
    f("standin_db_name", 1, session.db_name_of, deterministic=False)
    f("standin_db_id", 0, lambda: session.db_id_of(session.db), deterministic=False)
    f("standin_db_id", 1, session.db_id_of, deterministic=False)
    f("standin_object_id", 1, session.object_id, deterministic=False)
    f("standin_object_id", 2, session.object_id, deterministic=False)
    f("standin_object_name", 1, session.object_name, deterministic=False)
    f("standin_object_name", 2, lambda i, d: session.object_name(i), deterministic=False)
    f("standin_scope_identity", 0, lambda: session.scope_identity, deterministic=False)
    f("standin_ident_current", 1, session.ident_current, deterministic=False)
    f("standin_user_name", 0, lambda: session.user_name, deterministic=False)
    f("standin_user_name", 1, lambda i: session.user_name, deterministic=False)
    f("standin_host_name", 0, lambda: session.host_name, deterministic=False)
    f("standin_app_name", 0, lambda: session.app_name, deterministic=False)
    f("standin_serverproperty", 1, session.server_property, deterministic=False)
    f("standin_note_identity", 1, session.note_identity, deterministic=False)
    f("standin_col_length", 2, session.col_length, deterministic=False)
    f("standin_type_name", 1, type_name_of_decl)
    # A user's scalar function: deterministic for SQLite, so that computed columns may call it.
    f("standin_udf", -1, lambda name, *args: session.call_function(name, args))


def type_name_of_decl(decl):
    ct = type_of_decl(decl)
    return ct.name if ct is not None else (decl or "").lower()
