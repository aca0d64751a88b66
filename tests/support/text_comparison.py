"""Reports of differences that stay short however large the compared
answer sets or outputs are, for the Python tests that drive the CppZarvo
binary: for multisets of rows, the counts and the first few rows missing
and unexpected; for a long output, its end.

A script imports it from its own folder's sibling tests/support, as it does
zarvo_shell. Only Python's standard library is used.
"""

# The rows of each kind that a multiset report names.
ROW_LIMIT = 10
# The characters of a long output that a failure prints: its end.
OUTPUT_TAIL = 3000


def describe_multiset_difference(actual, expected, limit=ROW_LIMIT):
    """None when both collections.Counter of rows are equal; otherwise the
    counts and the first rows (sorted) that are missing or unexpected."""
    if actual == expected:
        return None
    missing = sorted((expected - actual).elements())
    unexpected = sorted((actual - expected).elements())
    lines = ["%d rows, %d expected" % (sum(actual.values()), sum(expected.values()))]
    for name, rows in (("missing", missing), ("unexpected", unexpected)):
        if rows:
            lines.append("  %s (%d): %s%s" % (name, len(rows), rows[:limit], " ..." if len(rows) > limit else ""))
    return "\n".join(lines)


def tail(text, limit=OUTPUT_TAIL):
    """The end of a long output, saying how much was left out."""
    if len(text) <= limit:
        return text
    return "[... the first %d characters left out]\n%s" % (len(text) - limit, text[-limit:])
