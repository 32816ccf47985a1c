"""Transact-SQL text: tokens, and a batch cut into statements (with IF/ELSE and BEGIN...END blocks)."""

import re


class SqlError(Exception):
    """An error as SQL Server reports it: number, state, severity (class) and text."""

    def __init__(self, number, text, severity=16, state=1, line=1):
        super().__init__(text)
        self.number = number
        self.text = text
        self.severity = severity
        self.state = state
        self.line = line
        self.follow_up = []  # further errors SQL Server sends right after this one

    def also(self, number, text, severity=16, state=1):
        self.follow_up.append(SqlError(number, text, severity, state, self.line))
        return self


def syntax_error(near, line=1):
    return SqlError(102, "Incorrect syntax near '%s'." % near, 15, 1, line)


def unsupported(text, line=1):
    """What SQL Server would run but the stand-in does not serve: an error that ends the batch (never a silent
    success, and nothing after it runs)."""
    e = SqlError(50000, text, 16, 1, line)
    e.ends_batch = True
    return e


WS, COMMENT, STR, IDENT, QIDENT, NUM, VAR, OP, HEX = "ws", "comment", "str", "ident", "qident", "num", "var", \
    "op", "hex"


class Token:
    __slots__ = ("kind", "text", "value", "upper", "unicode", "line", "pos")

    def __init__(self, kind, text, value=None, unicode=False, line=1, pos=0):
        self.kind = kind
        self.text = text
        self.value = text if value is None else value
        self.upper = text.upper() if kind == IDENT else None
        self.unicode = unicode
        self.line = line
        self.pos = pos

    def is_kw(self, *words):
        return self.kind == IDENT and self.upper in words

    def is_op(self, *ops):
        return self.kind == OP and self.text in ops

    @property
    def is_name(self):
        return self.kind in (IDENT, QIDENT)

    def __repr__(self):
        return "%s(%r)" % (self.kind, self.text)


_OPS = ["<=", ">=", "<>", "!=", "!<", "!>", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "::", "||"]
_IDENT_START = re.compile(r"[A-Za-z_#\u0080-\uFFFF]")
_IDENT_PART = re.compile(r"[A-Za-z0-9_#$@\u0080-\uFFFF]*")
_NUMBER = re.compile(r"(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")
_VARIABLE = re.compile(r"@@?[A-Za-z0-9_#$@]*")
_HEXNUM = re.compile(r"0[xX][0-9A-Fa-f]*")


def _read_quoted(text, i, close, line):
    """Reads quoted text from just after its opening mark up to the closing mark, where a doubled closing mark
    stands for one. Returns (index after the closing mark, the text)."""
    parts = []
    while True:
        j = text.find(close, i)
        if j < 0:
            raise SqlError(105, "Unclosed quotation mark after the character string '%s'." % text[i:], 15, 1, line)
        parts.append(text[i:j])
        if text.startswith(close * 2, j):
            parts.append(close)
            i = j + 2
            continue
        return j + 1, "".join(parts)


def tokenize(text):
    tokens = []
    i = 0
    n = len(text)
    line = 1
    while i < n:
        c = text[i]
        start = i
        if c in " \t\r\n\f\v\u00a0":
            while i < n and text[i] in " \t\r\n\f\v\u00a0":
                i += 1
            tok = Token(WS, text[start:i])
        elif text.startswith("--", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            tok = Token(COMMENT, text[start:i])
        elif text.startswith("/*", i):
            depth = 0
            while i < n:
                if text.startswith("/*", i):
                    depth += 1
                    i += 2
                elif text.startswith("*/", i):
                    depth -= 1
                    i += 2
                    if depth == 0:
                        break
                else:
                    i += 1
            if depth:
                raise SqlError(113, "Missing end comment mark '*/'.", 15, 1, line)
            tok = Token(COMMENT, text[start:i])
        elif c == "'" or (c in "Nn" and text.startswith("'", i + 1)):
            unicode = c != "'"
            i += 2 if unicode else 1
            i, value = _read_quoted(text, i, "'", line)
            tok = Token(STR, text[start:i], value, unicode)
        elif c == "[":
            i += 1
            i, value = _read_quoted(text, i, "]", line)
            tok = Token(QIDENT, text[start:i], value)
        elif c == '"':
            i += 1
            i, value = _read_quoted(text, i, '"', line)
            tok = Token(QIDENT, text[start:i], value)
        elif c == "0" and _HEXNUM.match(text, i) and len(_HEXNUM.match(text, i).group()) > 1:
            m = _HEXNUM.match(text, i)
            i = m.end()
            tok = Token(HEX, m.group())
        elif c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            m = _NUMBER.match(text, i)
            i = m.end()
            tok = Token(NUM, m.group())
        elif c == "@":
            m = _VARIABLE.match(text, i)
            i = m.end()
            tok = Token(VAR, m.group())
        elif _IDENT_START.match(c):
            m = _IDENT_PART.match(text, i + 1)
            i = m.end()
            tok = Token(IDENT, text[start:i])
        else:
            two = text[i:i + 2]
            if two in _OPS:
                i += 2
                tok = Token(OP, two)
            else:
                i += 1
                tok = Token(OP, c)
        tok.line = line
        tok.pos = start
        line += text.count("\n", start, i)
        tokens.append(tok)
    return tokens


def significant(tokens):
    return [t for t in tokens if t.kind not in (WS, COMMENT)]


# ---------------------------------------------------------------- statements

STARTERS = {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP", "USE", "SET", "EXEC", "EXECUTE",
            "DECLARE", "PRINT", "IF", "BEGIN", "WAITFOR", "TRUNCATE", "GRANT", "DENY", "REVOKE", "RETURN",
            "COMMIT", "ROLLBACK", "SAVE", "RAISERROR", "WHILE", "MERGE", "DBCC", "CHECKPOINT", "THROW",
            "BREAK", "CONTINUE", "WITH", "OPEN", "CLOSE", "FETCH", "DEALLOCATE", "BACKUP", "RESTORE",
            "KILL", "SHUTDOWN", "RECONFIGURE", "GOTO", "BULK", "READTEXT", "WRITETEXT", "UPDATETEXT",
            "SETUSER", "ELSE", "END"}


MODULES = {"PROC", "PROCEDURE", "TRIGGER", "FUNCTION"}


def _is_module(kind, out):
    """CREATE/ALTER PROCEDURE, FUNCTION or TRIGGER: its body runs to the end of the batch."""
    if kind not in ("CREATE", "ALTER") or not out:
        return False
    if out[0].is_kw("OR") and len(out) > 2 and out[1].is_kw("ALTER"):
        return out[2].kind == IDENT and out[2].upper in MODULES
    return out[0].kind == IDENT and out[0].upper in MODULES


class Statement:
    """A simple statement: its significant tokens."""
    kind = "simple"

    def __init__(self, tokens):
        self.tokens = tokens
        self.line = tokens[0].line if tokens else 1

    @property
    def keyword(self):
        t = self.tokens[0]
        return t.upper if t.kind == IDENT else ""

    def __repr__(self):
        return "Statement(%s)" % " ".join(t.text for t in self.tokens)


class IfStatement:
    kind = "if"

    def __init__(self, condition, then, otherwise, line):
        self.condition = condition
        self.then = then
        self.otherwise = otherwise
        self.line = line


class WhileStatement:
    kind = "while"

    def __init__(self, condition, body, line):
        self.condition = condition
        self.body = body
        self.line = line


class Block:
    kind = "block"

    def __init__(self, statements, line):
        self.statements = statements
        self.line = line


class _Parser:
    def __init__(self, tokens):
        self.t = tokens
        self.i = 0

    def peek(self, k=0):
        j = self.i + k
        return self.t[j] if j < len(self.t) else None

    def at_end(self):
        return self.i >= len(self.t)

    def parse_batch(self):
        out = []
        while not self.at_end():
            s = self.statement(in_block=False)
            if s is not None:
                out.append(s)
        return out

    def statement(self, in_block):
        while self.peek() is not None and self.peek().is_op(";"):
            self.i += 1
        tok = self.peek()
        if tok is None:
            return None
        if tok.is_kw("IF"):
            self.i += 1
            cond = self.collect(first=None)
            if not cond:
                raise syntax_error("IF" if self.peek() is None else self.peek().text, tok.line)
            then = self.statement(in_block)
            if then is None:
                raise syntax_error(cond[-1].text, cond[-1].line)
            otherwise = None
            j = self.i
            while j < len(self.t) and self.t[j].is_op(";"):
                j += 1
            if j < len(self.t) and self.t[j].is_kw("ELSE"):
                self.i = j + 1
                otherwise = self.statement(in_block)
                if otherwise is None:
                    raise syntax_error("ELSE", tok.line)
            return IfStatement(cond, then, otherwise, tok.line)
        if tok.is_kw("WHILE"):
            self.i += 1
            cond = self.collect(first=None)
            if not cond:
                raise syntax_error("WHILE" if self.peek() is None else self.peek().text, tok.line)
            body = self.statement(in_block)
            if body is None:
                raise syntax_error(cond[-1].text, cond[-1].line)
            return WhileStatement(cond, body, tok.line)
        if tok.is_kw("BEGIN"):
            nxt = self.peek(1)
            if nxt is None or not (nxt.is_kw("TRAN", "TRANSACTION", "DISTRIBUTED", "TRY", "CATCH")):
                self.i += 1
                body = []
                while True:
                    while self.peek() is not None and self.peek().is_op(";"):
                        self.i += 1
                    if self.peek() is None:
                        raise syntax_error(self.t[-1].text, self.t[-1].line)
                    if self.peek().is_kw("END"):
                        self.i += 1
                        break
                    s = self.statement(in_block=True)
                    if s is not None:
                        body.append(s)
                return Block(body, tok.line)
        if tok.is_kw("ELSE", "END"):
            raise syntax_error(tok.text, tok.line)
        self.i += 1
        rest = self.collect(first=tok)
        return Statement([tok] + rest)

    def collect(self, first):
        """Tokens up to the end of the statement that began with first (None: an IF condition)."""
        out = []
        depth = 0
        case_depth = 0
        kind = first.upper if first is not None and first.kind == IDENT else None
        seen = set()
        while not self.at_end():
            tok = self.peek()
            if tok.is_op("("):
                depth += 1
            elif tok.is_op(")"):
                depth -= 1
                if depth < 0:
                    raise syntax_error(")", tok.line)
            elif depth == 0:
                if tok.is_op(";") and not _is_module(kind, out):
                    break
                if tok.is_kw("CASE"):
                    case_depth += 1
                elif tok.is_kw("END") and case_depth > 0:
                    case_depth -= 1
                elif tok.kind == IDENT and tok.upper in STARTERS and case_depth == 0 \
                        and self.starts_statement(kind, out, tok, self.peek(1), seen):
                    break
            if tok.kind == IDENT:
                seen.add(tok.upper)
            out.append(tok)
            self.i += 1
        if depth > 0:
            raise syntax_error(out[-1].text if out else first.text, (out[-1] if out else first).line)
        return out

    @staticmethod
    def starts_statement(kind, out, tok, nxt, seen):
        prev = out[-1] if out else None
        w = tok.upper
        if prev is not None and prev.kind == IDENT:
            p = prev.upper
            if p in ("UNION", "ALL", "EXCEPT", "INTERSECT", "FOR", "OF") or (p in ("ROW", "ROWS") and w == "FETCH") \
                    or (p == "ON" and w in ("DELETE", "UPDATE")) or (p == "OR" and w == "ALTER"):
                return False
        if w == "IF" and nxt is not None and nxt.is_kw("EXISTS") and prev is not None and prev.kind == IDENT \
                and prev.upper in ("TABLE", "DATABASE", "VIEW", "PROC", "PROCEDURE", "FUNCTION", "TRIGGER", "INDEX",
                                   "COLUMN", "CONSTRAINT", "SCHEMA", "USER", "LOGIN", "STATISTICS"):
            return False  # DROP TABLE IF EXISTS t
        if kind is None:  # an IF condition: any statement start ends it
            return True
        if _is_module(kind, out):
            return False  # the body of a module runs to the end of the batch
        if w == "WITH":
            return False  # table hints and WITH options; a common table expression follows a ';'
        if kind == "INSERT" and w in ("SELECT", "EXEC", "EXECUTE") \
                and not seen & {"VALUES", "SELECT", "EXEC", "EXECUTE"}:
            return False
        if kind == "UPDATE" and w == "SET" and "SET" not in seen:
            return False
        if kind == "ALTER" and w in ("DROP", "ALTER") and nxt is not None \
                and nxt.is_kw("COLUMN", "CONSTRAINT", "INDEX", "PERIOD", "SYSTEM_VERSIONING"):
            return False  # ALTER TABLE t DROP COLUMN c / ALTER COLUMN c ...
        if kind == "ALTER" and w == "SET" and "SET" not in seen:
            return False  # ALTER DATABASE d SET ...
        if kind in ("CREATE", "ALTER") and w == "SELECT" and "VIEW" in seen and prev is not None and prev.is_kw("AS"):
            return False  # CREATE VIEW v AS SELECT ...
        if kind == "WITH" and w in ("SELECT", "INSERT", "UPDATE", "DELETE") \
                and not seen & {"SELECT", "INSERT", "UPDATE", "DELETE"}:
            return False
        if kind in ("GRANT", "DENY", "REVOKE") and w in ("SELECT", "INSERT", "UPDATE", "DELETE", "EXEC",
                                                          "EXECUTE", "ALTER", "CREATE"):
            return False
        return True


def parse_batch(text):
    """Statements of one batch."""
    return parse_tokens(significant(tokenize(text)))


def parse_tokens(tokens):
    """Statements of one batch from its significant tokens."""
    return _Parser(tokens).parse_batch()


def split_commas(tokens):
    """Token lists between the commas at the outer level of parentheses."""
    out, cur, depth = [], [], 0
    for t in tokens:
        if t.is_op("("):
            depth += 1
        elif t.is_op(")"):
            depth -= 1
        if depth == 0 and t.is_op(","):
            out.append(cur)
            cur = []
        else:
            cur.append(t)
    out.append(cur)
    return out
