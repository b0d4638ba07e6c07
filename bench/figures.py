"""How the bench writes its figures, the same in every part's report section, goal lines and headline
rows."""

import math


def percentile(values, q):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    if not ordered:
        return None
    rank = max(1, int(-(-q * len(ordered) // 100)))
    return ordered[min(rank, len(ordered)) - 1]


def fmt(value, digits=3):
    if value is None:
        return "n/a"
    return ("%%.%df" % digits) % value


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def verdict(ok):
    return "met" if ok else "MISSED"


def sig(value, digits=3):
    """A headline figure: three significant digits, thousands separated ("0.62", "31.0", "9,610")."""
    if value is None:
        return "n/a"
    text = "%.*g" % (digits, value)
    number = float(text)
    if abs(number) >= 10 ** (digits - 1):
        return "{:,.0f}".format(number)
    decimals = max(0, digits - 1 - int(math.floor(math.log10(abs(number))))) if number else 0
    return "%.*f" % (decimals, number)


def where_mark(name):
    """The place of an account of where the time goes (a part's WHERE_ text) in a report section: the
    stored section holds the mark, and the report fills the text in when it is written."""
    return "@where:%s@" % name
