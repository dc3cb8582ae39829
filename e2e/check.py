"""Runs a whole-tool case's checks, read from standard input, with what
they share at hand: check.py TMP [ARG...]. The checks are plain asserts;
a failed one prints its message (its values) and the line it stands on,
and the exit status is 1."""
import json
import re
import sys
import traceback

tmp = sys.argv[1]
args = sys.argv[2:]


def json_lines(path):
    """Each line of the file at path (or at TMP/path) parsed as JSON."""
    if not path.startswith("/"):
        path = f"{tmp}/{path}"
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def values(entry, name):
    """A journal entry's values of the field name: a list, empty without it."""
    v = entry.get(name)
    return [] if v is None else v if isinstance(v, list) else [v]


code = sys.stdin.read()
scope = {"json": json, "re": re, "tmp": tmp, "args": args, "json_lines": json_lines, "values": values}
try:
    exec(compile(code, "<checks>", "exec"), scope)
except Exception as error:  # noqa: BLE001 - every failure is the case's to report
    where = traceback.extract_tb(error.__traceback__)[-1]
    line = code.splitlines()[where.lineno - 1].strip() if where.filename == "<checks>" else where.line
    print(f"check failed: {type(error).__name__}: {str(error)[:2000]}\n  at: {line}", file=sys.stderr)
    sys.exit(1)
