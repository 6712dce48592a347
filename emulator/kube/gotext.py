"""Values printed the way the API server's Go code prints them.

Error texts carry values formatted with Go's `%v` (a decoded JSON document
shows as `map[image:x name:y]`, a list as `[a b]`) or with `%#v` (field
errors show a typed value such as `map[string]string{"app":"web"}`).
Clients match and show these texts verbatim, so Python's own reprs must never
leak into them.
"""

import json
import math


class GoText(str):
    """A value already written in Go syntax (a typed struct, say), shown as it is."""


def quote(s):
    """Go's %q for the strings we meet (JSON escaping matches it for printable text)."""
    return json.dumps(s, ensure_ascii=False)


def _number(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if math.isinf(v) or math.isnan(v):
        return "+Inf" if v > 0 else ("-Inf" if v < 0 else "NaN")
    # strconv's 'g' with the shortest digits: exponent form below 1e-4 and from 1e6 on.
    sign = "-" if v < 0 else ""
    digits, exp = _shortest(abs(v))
    if exp < -4 or exp >= 6:
        mant = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
        return "%s%se%s%02d" % (sign, mant, "-" if exp < 0 else "+", abs(exp))
    if exp < 0:
        return sign + "0." + "0" * (-exp - 1) + digits
    whole = digits[:exp + 1].ljust(exp + 1, "0")
    frac = digits[exp + 1:]
    return sign + whole + ("." + frac if frac else "")


def _shortest(x):
    """Shortest round-trip decimal digits of x and its decimal exponent."""
    if x == 0:
        return "0", 0
    mant, _, exp = ("%r" % x).lower().partition("e")
    exp = int(exp or 0)
    whole, _, frac = mant.partition(".")
    digits = (whole + frac).lstrip("0")
    lead = len(whole.lstrip("0")) if whole.strip("0") else -(len(frac) - len(frac.lstrip("0")))
    exp += (lead - 1) if whole.strip("0") else (lead - 1)
    return digits.rstrip("0") or "0", exp


def v(value):
    """Go's %v of a value decoded from JSON into interface{}."""
    if value is None:
        return "<nil>"
    if isinstance(value, (bool, int, float)):
        return _number(value)
    if isinstance(value, str):
        return value
    if isinstance(value, dict):
        return "map[" + " ".join("%s:%s" % (k, v(value[k])) for k in sorted(value)) + "]"
    if isinstance(value, (list, tuple)):
        return "[" + " ".join(v(x) for x in value) + "]"
    return str(value)


def _elem_type(values):
    kinds = {type(x) for x in values}
    if kinds and kinds <= {str}:
        return "string"
    if kinds and kinds <= {int}:
        return "int64"
    if kinds and kinds <= {bool}:
        return "bool"
    return "interface {}"


def sharp_v(value):
    """Go's %#v of a typed value as field errors carry it.

    Maps of strings are the typed `map[string]string` (labels, selectors,
    data); string lists are `[]string`; anything else decoded from JSON is
    shown with the generic interface types.
    """
    if value is None:
        return "<nil>"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return _number(value)
    if isinstance(value, str):
        return quote(value)
    if isinstance(value, dict):
        et = _elem_type(value.values())
        inner = ", ".join("%s:%s" % (quote(k), _typed(value[k], et)) for k in sorted(value))
        return "map[string]%s{%s}" % (et, inner)
    if isinstance(value, (list, tuple)):
        et = _elem_type(value)
        return "[]%s{%s}" % (et, ", ".join(_typed(x, et) for x in value))
    return str(value)


def _typed(x, elem_type):
    text = sharp_v(x)
    if elem_type == "interface {}" and isinstance(x, (int, float)) and not isinstance(x, bool):
        return "%s(%s)" % ("int64" if isinstance(x, int) else "float64", text)
    return text


def field_value(value):
    """The value part of an `Invalid value: ...` field error."""
    if isinstance(value, GoText):
        return str(value)
    if isinstance(value, str):
        return quote(value)
    if value is None:
        return "null"
    if isinstance(value, (bool, int, float)):
        return _number(value)
    return sharp_v(value)
