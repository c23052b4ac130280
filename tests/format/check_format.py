#!/usr/bin/env python3
"""Fails, naming each file, when a C++ file of the tree differs from what its
own .clang-format makes of it.

usage: check_format.py CLANG_FORMAT SOURCE_DIR
"""

import os
import re
import subprocess
import sys

FOLDERS = ("src", "platform", "tools", "tests", "bench")
ENDINGS = (".cpp", ".h")


def sources(root):
    for folder in FOLDERS:
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(ENDINGS):
                    yield os.path.relpath(os.path.join(base, name), root)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    tool, root = sys.argv[1], sys.argv[2]
    files = list(sources(root))
    if not files:
        print("no C++ files under " + root, file=sys.stderr)
        return 2
    # One run for the whole tree: --dry-run names each place that differs.
    try:
        done = subprocess.run([tool, "--dry-run", "--style=file"] + files, cwd=root,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except FileNotFoundError:
        print(tool + " is missing: scripts/install-deps.sh installs it", file=sys.stderr)
        return 2
    differing = sorted(set(re.findall(r"^(.+?):\d+:\d+: (?:warning|error): code should be clang-formatted",
                                      done.stderr, re.MULTILINE)))
    if done.returncode != 0 and not differing:
        print(done.stderr, file=sys.stderr)
        return 2
    if differing:
        print("%d of %d files differ from .clang-format (run %s -i on them):" % (len(differing), len(files), tool))
        for name in differing:
            print("  " + name)
        return 1
    print("%d files follow .clang-format" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
