"""Label and field selectors as the Kubernetes API server parses and applies them.

Label selectors follow the full set-based grammar (=, ==, !=, in, notin,
exists, !key, > and <); field selectors are the equality-only form whose
supported fields depend on the resource.  Parse failures raise SelectorError,
which the server turns into a 400 BadRequest.
"""

import re

from . import validation


class SelectorError(ValueError):
    pass


_SPECIALS = ("!=", "==", "=", "!", "(", ")", ",", ">", "<")
_WS = " \t\r\n"


def _tokenize(text):
    """Splits selector text into (kind, value) tokens; kind is 'op' or 'id'."""
    tokens = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in _WS:
            i += 1
            continue
        for sp in _SPECIALS:
            if text.startswith(sp, i):
                tokens.append(("op", sp))
                i += len(sp)
                break
        else:
            j = i
            while j < n and text[j] not in _WS and text[j] not in "=!(),<>":
                j += 1
            tokens.append(("id", text[i:j]))
            i = j
    return tokens


class Requirement:
    __slots__ = ("key", "op", "values")

    def __init__(self, key, op, values):
        self.key, self.op, self.values = key, op, values

    def matches(self, labels):
        has = self.key in labels
        if self.op in ("=", "==", "in"):
            return has and labels[self.key] in self.values
        if self.op in ("!=", "notin"):
            return not has or labels[self.key] not in self.values
        if self.op == "exists":
            return has
        if self.op == "!":
            return not has
        if not has:
            return False
        try:
            v = int(labels[self.key])
        except ValueError:
            return False
        bound = int(self.values[0])
        return v > bound if self.op == ">" else v < bound


def parse_label_selector(text):
    """Returns a list of Requirements; an empty list selects everything."""
    tokens = _tokenize(text or "")
    reqs = []
    pos = 0

    def peek():
        return tokens[pos] if pos < len(tokens) else ("end", "")

    def found(tok):
        return tok[1] if tok[0] != "end" else ""

    while pos < len(tokens):
        kind, val = tokens[pos]
        if kind == "op" and val == "!":
            pos += 1
            k = peek()
            if k[0] != "id":
                raise SelectorError("unable to parse requirement: found '%s', expected: identifier" % found(k))
            _check_key(k[1])
            reqs.append(Requirement(k[1], "!", []))
            pos += 1
        elif kind == "id":
            key = val
            _check_key(key)
            pos += 1
            k = peek()
            if k[0] == "end" or k == ("op", ","):
                reqs.append(Requirement(key, "exists", []))
            elif k[0] == "op" and k[1] in ("=", "==", "!="):
                pos += 1
                v = peek()
                if v[0] == "id":
                    value = v[1]
                    pos += 1
                elif v[0] == "end" or v == ("op", ","):
                    value = ""
                else:
                    raise SelectorError("unable to parse requirement: found '%s', expected: identifier" % v[1])
                _check_value(value)
                reqs.append(Requirement(key, k[1], [value]))
            elif k[0] == "op" and k[1] in (">", "<"):
                pos += 1
                v = peek()
                if v[0] != "id" or not re.fullmatch(r"[-+]?\d+", v[1]):
                    raise SelectorError("unable to parse requirement: for 'Gt', 'Lt' operators, the value must be an integer")
                pos += 1
                reqs.append(Requirement(key, k[1], [v[1]]))
            elif k[0] == "id" and k[1] in ("in", "notin"):
                op = k[1]
                pos += 1
                if peek() != ("op", "("):
                    raise SelectorError("unable to parse requirement: found '%s', expected: '('" % found(peek()))
                pos += 1
                values = []
                expect_value = True
                while True:
                    t = peek()
                    if t[0] == "end":
                        raise SelectorError("unable to parse requirement: found '', expected: ')'")
                    if t == ("op", ")"):
                        if expect_value:
                            values.append("")
                        pos += 1
                        break
                    if t == ("op", ","):
                        if expect_value:
                            values.append("")
                        expect_value = True
                        pos += 1
                        continue
                    if t[0] == "id" and expect_value:
                        values.append(t[1])
                        expect_value = False
                        pos += 1
                        continue
                    raise SelectorError("unable to parse requirement: found '%s', expected: ',', ')' or identifier" % t[1])
                for v in values:
                    _check_value(v)
                reqs.append(Requirement(key, op, values))
            else:
                raise SelectorError(
                    "unable to parse requirement: found '%s', expected: in, notin, =, ==, !=, gt, lt" % found(k))
        else:
            raise SelectorError("unable to parse requirement: found '%s', expected: !, identifier" % val)
        t = peek()
        if t[0] == "end":
            break
        if t != ("op", ","):
            raise SelectorError("found '%s', expected: ',' or 'end of string'" % t[1])
        pos += 1
        if pos >= len(tokens):
            raise SelectorError("found '', expected: !, identifier")
    return reqs


def _check_key(key):
    errs = validation.qualified_name_errors(key)
    if errs:
        raise SelectorError("unable to parse requirement: <nil>: Invalid value: %s: %s" % (
            validation.go_quote(key), "; ".join(errs)))


def _check_value(value):
    errs = validation.label_value_errors(value)
    if errs:
        raise SelectorError("unable to parse requirement: values[0][%s]: Invalid value: %s: %s" % (
            "", validation.go_quote(value), "; ".join(errs)))


def labels_match(reqs, labels):
    labels = labels or {}
    for r in reqs:
        if not r.matches(labels):
            return False
    return True


def parse_field_selector(text):
    """Returns a list of (field, op, value) with op '=' or '!='."""
    terms = []
    if not text:
        return terms
    parts, cur, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            cur.append(text[i:i + 2])
            i += 2
            continue
        if c == ",":
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    parts.append("".join(cur))
    for part in parts:
        if not part:
            continue
        for j in range(len(part)):
            if part.startswith("!=", j):
                field, op, raw = part[:j], "!=", part[j + 2:]
                break
            if part.startswith("==", j):
                field, op, raw = part[:j], "=", part[j + 2:]
                break
            if part.startswith("=", j):
                field, op, raw = part[:j], "=", part[j + 1:]
                break
        else:
            raise SelectorError("invalid selector: '%s'; can't understand '%s'" % (text, part))
        terms.append((field.strip(), op, _unescape_field(raw)))
    return terms


def _unescape_field(raw):
    out, i = [], 0
    while i < len(raw):
        c = raw[i]
        if c == "\\":
            if i + 1 < len(raw) and raw[i + 1] in "\\,=":
                out.append(raw[i + 1])
                i += 2
                continue
            raise SelectorError("invalid field selector: invalid escape sequence")
        if c in ",=":
            raise SelectorError("invalid field selector: unescaped %s" % c)
        out.append(c)
        i += 1
    return "".join(out)


def fields_match(terms, values):
    """values maps supported field names to their string value for one object."""
    for field, op, want in terms:
        have = values.get(field, "")
        if (have == want) != (op == "="):
            return False
    return True
