#!/usr/bin/env python3
"""layers_test.py PLATFORM_DIR: the layer check (layers.py) on small trees
of its own, one for each way an include keeps to the table or breaks it, and
on a copy of the platform with a climb planted in it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "layers.py")
PLATFORM = None  # from the command line

TABLE = """\
base:
text: base
core: text base
testing: core text base
"""


def run_check(platform):
    run = subprocess.run([sys.executable, CHECK, platform], capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout.splitlines(), run.stderr


def make_tree(root, files):
    os.makedirs(root, exist_ok=True)
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


class SmallTrees(unittest.TestCase):
    # Each: what it shows, the files besides the table, and the lines the
    # check prints before its last (none: it passes).
    CASES = [
        ("an include of a folder below", {
            "text/Unicode.h": "#pragma once\n",
            "core/Object.cpp": '#include "text/Unicode.h"\n',
        }, []),
        ("a header beside the file, and the system's", {
            "core/Object.h": "#pragma once\n",
            "core/Object.cpp": '#include "Object.h"\n#include <string>\n#include "nowhere/else.h"\n',
        }, []),
        ("a climb to a folder's own header", {
            "core/Clock.h": "#pragma once\n",
            "text/Format.cpp": '#include <cstdio>\n#include "core/Clock.h"\n',
        }, ["platform/text/Format.cpp:2: #include core/Clock.h reaches core/ (platform/core/Clock.h), "
            "but text/ may include base/"]),
        ("a climb to a public header, in angle brackets too", {
            "core/include/vexbase/Object.h": "#pragma once\n",
            "text/Unicode.h": '#include "vexbase/Object.h"\n#include <vexbase/Object.h>\n',
        }, ["platform/text/Unicode.h:1: #include vexbase/Object.h reaches core/ "
            "(platform/core/include/vexbase/Object.h), but text/ may include base/",
            "platform/text/Unicode.h:2: #include vexbase/Object.h reaches core/ "
            "(platform/core/include/vexbase/Object.h), but text/ may include base/"]),
        ("the ground includes nothing of the others", {
            "text/Unicode.h": "#pragma once\n",
            "base/include/vexbase/Export.h": '  #  include "text/Unicode.h"\n',
        }, ["platform/base/include/vexbase/Export.h:1: #include text/Unicode.h reaches text/ "
            "(platform/text/Unicode.h), but base/ may include nothing but itself"]),
        ("a folder's tests may include the tests' library, the folder may not", {
            "testing/include/vxtest/Capture.h": "#pragma once\n",
            "text/tests/UnicodeTest.cpp": '#include "vxtest/Capture.h"\n',
            "core/Object.cpp": '#include "vxtest/Capture.h"\n',
        }, ["platform/core/Object.cpp:1: #include vxtest/Capture.h reaches testing/ "
            "(platform/testing/include/vxtest/Capture.h), but core/ may include base/, text/"]),
        ("a folder's tests climb no further than the folder", {
            "core/Clock.h": "#pragma once\n",
            "text/tests/FormatTest.cpp": '#include "core/Clock.h"\n',
        }, ["platform/text/tests/FormatTest.cpp:1: #include core/Clock.h reaches core/ (platform/core/Clock.h), "
            "but text/tests/ may include base/, testing/"]),
        ("a header that two folders answer", {
            "base/include/vexbase/Same.h": "#pragma once\n",
            "core/include/vexbase/Same.h": "#pragma once\n",
            "core/Object.cpp": '#include "vexbase/Same.h"\n',
        }, ["platform/core/Object.cpp:1: #include vexbase/Same.h could be any of "
            "platform/base/include/vexbase/Same.h, platform/core/include/vexbase/Same.h"]),
        ("a folder that the table leaves out", {
            "extra/Thing.cpp": "int thing;\n",
            "docs/notes.txt": "no sources here\n",
        }, ["platform/extra/ is in no row of layers.txt: no one can say what it may include"]),
    ]

    def test_each_include_keeps_to_the_table_or_is_named(self):
        for what, files, expected in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_tree(root, dict(files, **{"layers.txt": TABLE}))
                status, out, err = run_check(root)
                self.assertEqual(err, "")
                if expected:
                    self.assertEqual(status, 1, out)
                    self.assertEqual(out[:-1], expected)
                    self.assertTrue(out[-1].startswith("FAILED: "), out)
                else:
                    self.assertEqual(status, 0, out)
                    self.assertEqual(out, ["ok: every include of the platform keeps to its layers"])

    def test_a_table_it_cannot_read_stops_it(self):
        for table, said in [("text base\n", "not a row"), ("text: base\ntext:\n", "not a row"),
                            ("text: core\n", "text may include core, which no row names")]:
            with self.subTest(table), tempfile.TemporaryDirectory() as root:
                make_tree(root, {"layers.txt": table})
                status, out, err = run_check(root)
                self.assertEqual(status, 2)
                self.assertIn(said, err)


class ThePlatform(unittest.TestCase):
    def test_the_platform_keeps_to_its_layers(self):
        status, out, _ = run_check(PLATFORM)
        self.assertEqual(status, 0, "\n".join(out))

    def test_a_climb_planted_in_a_copy_of_the_platform_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            copy = os.path.join(root, "platform")
            shutil.copytree(PLATFORM, copy, symlinks=True)
            unicode = os.path.join(copy, "text", "Unicode.h")
            with open(unicode, encoding="utf-8") as text:
                lines = text.read().splitlines(keepends=True)
            lines.insert(1, '#include "vexbase/VxObject.h"\n')
            with open(unicode, "w", encoding="utf-8") as text:
                text.writelines(lines)
            status, out, _ = run_check(copy)
            self.assertEqual(status, 1, out)
            self.assertEqual(out[:-1], [
                "platform/text/Unicode.h:2: #include vexbase/VxObject.h reaches core/ "
                "(platform/core/include/vexbase/VxObject.h), but text/ may include base/"])


if __name__ == "__main__":
    PLATFORM = os.path.realpath(sys.argv.pop(1))
    unittest.main()
