"""SQL Server's arithmetic for computed columns: each operation's result type follows SQL Server's rules (int op
int stays int, with integer division; money keeps four decimals; decimal results get the precision and scale SQL
Server gives them), and decimal operations are carried out in decimal, not binary floating point: the result is
rounded to its scale, and a division is cut off at its scale, as SQL Server does. A computed column's value is
therefore the one SQL Server shows, also where an intermediate result loses digits.

Expressions outside computed columns are computed by SQLite (binary floating point) and only their final value
is rounded to the result's scale when it is sent."""

import decimal

from .catalog import NUMERIC_TYPES, _literal_type, combine, copy_type, q, sql_literal
from .tsql import IDENT, NUM, QIDENT, SqlError


class _Unsupported(Exception):
    pass


class _Compiler:
    """tokens -> (SQLite text, type); anything beyond columns, numbers, parentheses and + - * / % raises
    _Unsupported (the caller then translates the expression as it translates any other)."""

    def __init__(self, tokens, lookup):
        self.t = tokens
        self.i = 0
        self.lookup = lookup

    def peek(self):
        return self.t[self.i] if self.i < len(self.t) else None

    def run(self):
        r = self.expr()
        if self.i != len(self.t):
            raise _Unsupported()
        return r

    def expr(self):
        left = self.term()
        while self.peek() is not None and self.peek().is_op("+", "-"):
            op = self.peek().text
            self.i += 1
            left = self.binary(op, left, self.term())
        return left

    def term(self):
        left = self.unary()
        while self.peek() is not None and self.peek().is_op("*", "/", "%"):
            op = self.peek().text
            self.i += 1
            left = self.binary(op, left, self.unary())
        return left

    def unary(self):
        tok = self.peek()
        if tok is not None and tok.is_op("-", "+"):
            self.i += 1
            sql, ct = self.unary()
            return ("(-%s)" % sql if tok.text == "-" else sql), ct
        return self.primary()

    def primary(self):
        tok = self.peek()
        if tok is None:
            raise _Unsupported()
        if tok.is_op("("):
            self.i += 1
            sql, ct = self.expr()
            if self.peek() is None or not self.peek().is_op(")"):
                raise _Unsupported()
            self.i += 1
            return "(%s)" % sql, ct
        if tok.kind == NUM:
            self.i += 1
            ct = _literal_type(tok)
            if ct is None or ct.name == "float":
                raise _Unsupported()
            return tok.text, ct
        if tok.kind in (IDENT, QIDENT):
            nxt = self.t[self.i + 1] if self.i + 1 < len(self.t) else None
            if nxt is not None and nxt.is_op("(", "."):
                raise _Unsupported()
            ct = self.lookup(tok.value)
            if ct is None or ct.name not in NUMERIC_TYPES:
                raise _Unsupported()
            self.i += 1
            return q(tok.value), copy_type(ct)
        raise _Unsupported()

    @staticmethod
    def binary(op, left, right):
        (a, ta), (b, tb) = left, right
        ct = combine(ta, tb, op)
        if ct is None:
            raise _Unsupported()
        if ct.name in ("decimal", "numeric"):
            return "standin_decimal_op(%s, %s, %s, %d)" % (sql_literal(op), a, b, ct.scale or 0), ct
        if ct.name in ("money", "smallmoney"):
            return "standin_decimal_op(%s, %s, %s, 4)" % (sql_literal(op), a, b), ct
        return "(%s %s %s)" % (a, op, b), ct


def compile_arithmetic(tokens, lookup):
    """(SQLite text, type) of a computed column's expression with SQL Server's arithmetic, or None when the
    expression holds more than columns, numbers and arithmetic."""
    try:
        sql, ct = _Compiler(tokens, lookup).run()
    except _Unsupported:
        return None
    return sql, ct


def _dec(v):
    if isinstance(v, float):
        return decimal.Decimal(repr(v))
    if isinstance(v, (int, str)):
        return decimal.Decimal(v)
    raise TypeError("not a number: %r" % (v,))


def decimal_op(op, a, b, scale):
    """a op b in decimal, rounded to scale (a division cut off at scale); a float for SQLite to keep."""
    if a is None or b is None:
        return None
    x, y = _dec(a), _dec(b)
    ctx = decimal.Context(prec=80)
    quantum = decimal.Decimal(1).scaleb(-scale)
    if op in ("/", "%") and y == 0:
        raise SqlError(8134, "Divide by zero error encountered.", 16, 1)
    if op == "+":
        r = ctx.add(x, y)
    elif op == "-":
        r = ctx.subtract(x, y)
    elif op == "*":
        r = ctx.multiply(x, y)
    elif op == "/":
        return float(ctx.divide(x, y).quantize(quantum, rounding=decimal.ROUND_DOWN, context=ctx))
    else:
        r = ctx.remainder(x, y)
    return float(r.quantize(quantum, rounding=decimal.ROUND_HALF_UP, context=ctx))
