#!/usr/bin/env python3
"""layers.py PLATFORM_DIR: holds every #include of the platform against its
table of layers (PLATFORM_DIR/layers.txt: which folder may include which).

Each include is resolved as the compiler resolves it: a quoted one first
beside the including file, then, quoted or not, from the platform's folder
(for "text/Unicode.h") and from each folder's include/ (for
"vexbase/VxObject.h"). An include that names no file of the platform is the
system's or another library's and is not looked at. It fails, one line for
each, on an include of a folder that the including folder may not include
(a climb), on an include that two folders could answer (the table could
not say which is meant), and on a folder of sources that no row of the table names.
Exit status 0 when every include keeps to the table, 1 when one does not,
2 for a table it cannot read.
"""
import os
import re
import sys

SOURCE_ENDINGS = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_table(path):
    """{folder: set of the folders below it that it may include}."""
    table = {}
    with open(path, encoding="utf-8") as rows:
        for number, row in enumerate(rows, 1):
            row = row.split("#", 1)[0].strip()
            if not row:
                continue
            folder, colon, below = row.partition(":")
            folder = folder.strip()
            if not colon or not folder or folder in table:
                raise ValueError(f"{path}:{number}: not a row 'FOLDER: FOLDERS...' of a new folder: {row!r}")
            table[folder] = set(below.split())
    for folder, below in table.items():
        unknown = below - table.keys()
        if unknown:
            raise ValueError(f"{path}: {folder} may include {', '.join(sorted(unknown))}, which no row names")
    return table


def sources(platform):
    for directory, folders, files in os.walk(platform):
        folders.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(directory, name)


def folder_of(platform, path):
    return os.path.relpath(path, platform).split(os.sep, 1)[0]


def check(platform):
    """The lines that say what breaks the table, in the order of the files."""
    table = read_table(os.path.join(platform, "layers.txt"))
    failures = []
    for entry in sorted(os.listdir(platform)):
        folder = os.path.join(platform, entry)
        if os.path.isdir(folder) and entry not in table and any(sources(folder)):
            failures.append(f"platform/{entry}/ is in no row of layers.txt: no one can say what it may include")
    roots = [platform] + [os.path.join(platform, folder, "include") for folder in table]
    roots = [root for root in roots if os.path.isdir(root)]
    for path in sources(platform):
        shown = "platform/" + os.path.relpath(path, platform)
        own = folder_of(platform, path)
        if own not in table:
            continue  # said once for its folder above
        in_tests = "tests" in os.path.relpath(path, platform).split(os.sep)[1:-1]
        allowed = {own} | table[own] | ({"testing"} if in_tests else set())
        with open(path, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted, name = match.group(1) == '"', match.group(2)
                beside = os.path.join(os.path.dirname(path), name)
                if quoted and os.path.isfile(beside):
                    found = [beside]
                else:
                    found = [os.path.join(root, name) for root in roots if os.path.isfile(os.path.join(root, name))]
                if not found:
                    continue
                if len(found) > 1:
                    places = ", ".join("platform/" + os.path.relpath(f, platform) for f in found)
                    failures.append(f"{shown}:{number}: #include {name} could be any of {places}")
                    continue
                target = folder_of(platform, os.path.realpath(found[0]))
                if target in allowed:
                    continue
                may = ", ".join(f + "/" for f in sorted(allowed - {own})) or "nothing but itself"
                failures.append(f"{shown}:{number}: #include {name} reaches {target}/ "
                                f"(platform/{os.path.relpath(os.path.realpath(found[0]), platform)}), "
                                f"but {own}/{'tests/' if in_tests else ''} may include {may}")
    return failures


def main(argv):
    if len(argv) != 2:
        print("usage: layers.py PLATFORM_DIR", file=sys.stderr)
        return 2
    platform = os.path.realpath(argv[1])
    try:
        failures = check(platform)
    except (OSError, ValueError) as error:
        print(f"layers.py: {error}", file=sys.stderr)
        return 2
    for failure in failures:
        print(failure)
    if failures:
        print(f"FAILED: {len(failures)} include(s) break the layers of platform/layers.txt")
        return 1
    print("ok: every include of the platform keeps to its layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
