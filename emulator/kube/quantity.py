"""Resource quantities (`500m`, `1Gi`, `0.5`): parsing and the canonical text
the server stores, so `cpu: 0.5` reads back as `500m` and `1024Mi` as `1Gi`."""

import math
import re
from fractions import Fraction

_FORM = re.compile(r"([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)")
_BINARY = {"Ki": 1, "Mi": 2, "Gi": 3, "Ti": 4, "Pi": 5, "Ei": 6}
_DECIMAL = {"n": -9, "u": -6, "m": -3, "": 0, "k": 3, "M": 6, "G": 9, "T": 12, "P": 15, "E": 18}
_DECIMAL_SUFFIX = {v: k for k, v in _DECIMAL.items()}
_BINARY_SUFFIX = {v: k for k, v in _BINARY.items()}


def parse(text):
    """(exact value, format) with format "BinarySI", "DecimalSI" or "DecimalExponent"; None if malformed."""
    m = _FORM.fullmatch(text.strip())
    if not m or m.group(1).count(".") > 1 or m.group(1).strip("+-") in ("", "."):
        return None
    number, suffix = m.group(1), m.group(2)
    try:
        value = Fraction(number)
    except ValueError:
        return None
    if suffix in _BINARY:
        return value * 1024 ** _BINARY[suffix], "BinarySI"
    if suffix in _DECIMAL:
        return value * Fraction(10) ** _DECIMAL[suffix], "DecimalSI"
    exp = re.fullmatch(r"[eE]([-+]?[0-9]+)", suffix)
    if exp:
        return value * Fraction(10) ** int(exp.group(1)), "DecimalExponent"
    return None


def canonical(value):
    """The canonical text of a quantity given as text or JSON number; None when it does not parse."""
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        return None
    text = value if isinstance(value, str) else (str(value) if isinstance(value, int) else repr(value))
    parsed = parse(text)
    if parsed is None:
        return None
    amount, fmt = parsed
    sign = "-" if amount < 0 else ""
    amount = abs(amount)
    # Precision stops at nano units; anything finer rounds up.
    nanos = math.ceil(amount * 10 ** 9)
    if fmt == "BinarySI" and amount.denominator == 1 and amount >= 1024:
        n, power = int(amount), 0
        while n % 1024 == 0 and power < 6:
            n, power = n // 1024, power + 1
        return sign + str(n) + _BINARY_SUFFIX[power] if power else sign + str(n)
    if nanos == 0:
        return "0"
    mantissa, exponent = nanos, -9
    while mantissa % 10 == 0:
        mantissa, exponent = mantissa // 10, exponent + 1
    shift = exponent % 3
    mantissa, exponent = mantissa * 10 ** shift, exponent - shift
    if fmt == "DecimalExponent":
        return sign + str(mantissa) + ("e%d" % exponent if exponent else "")
    while exponent > 18:
        mantissa, exponent = mantissa * 1000, exponent - 3
    return sign + str(mantissa) + _DECIMAL_SUFFIX[exponent]
