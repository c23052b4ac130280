import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import Fixture  # noqa: E402

LIBRARY = r'''
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void loaded(void)
{
    const char *marker = getenv("LOADCHECK_MARKER");
    FILE *f = marker ? fopen(marker, "w") : NULL;
    if (f) fclose(f);
}
int osm_probe(void) { return 1; }
'''


class LoadCheckTest(Fixture):
    def test_exit_codes(self):
        src = os.path.join(self.tmp, "probe.c")
        lib = os.path.join(self.tmp, "libprobe.so")
        with open(src, "w") as f:
            f.write(LIBRARY)
        subprocess.run(["cc", "-shared", "-fPIC", "-o", lib, src], check=True)
        text = os.path.join(self.tmp, "notes.so")
        with open(text, "w") as f:
            f.write("not a library\n")
        marker = os.path.join(self.tmp, "loaded")
        table = [
            ("library built here", [lib], 0),
            ("library by bare name", ["libc.so.6"], 0),
            ("text file", [text], 1),
            ("missing path", [os.path.join(self.tmp, "missing.so")], 1),
            ("no argument", [], 1),
            ("further arguments ignored", [lib, text], 0),
        ]
        for name, args, code in table:
            with self.subTest(name):
                env = dict(self.env, LOADCHECK_MARKER=marker)
                rc, out, err = self.run_tool("loadcheck", *args, env=env)
                self.assertEqual((rc, out, err), (code, "", ""))
        self.assertTrue(os.path.exists(marker))  # the library's initialisation ran


class AdminCheckTest(Fixture):
    def test_root_counts_as_administrator(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        self.assertEqual(self.run_tool("admincheck", "ignored"), (1, "", ""))

    def test_unprivileged_user(self):
        self.assertEqual(self.run_tool("admincheck", as_nobody=True), (0, "", ""))


class LoggerTest(Fixture):
    def test_prefixes(self):
        table = [
            ("plain", "hello", "INFO: hello\nWARN: hello\nERROR: hello\n"),
            ("ends in a line feed", "text\n", "INFO: text\nWARN: text\nERROR: text\n"),
            ("empty", "", "INFO: \nWARN: \nERROR: \n"),
        ]
        for name, message, expected in table:
            with self.subTest(name):
                rc, out, err = self.run_tool("logger_probe", message)
                self.assertEqual((rc, out, err), (0, "", expected))


if __name__ == "__main__":
    unittest.main()
