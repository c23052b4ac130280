#!/usr/bin/python3
"""The layer check refuses each way a folder can reach one above it, and
passes a tree that only reaches down.

Usage: tst_check_layers.py CHECK_LAYERS_PY
"""
import os
import subprocess
import sys
import tempfile

LAYERS = ["core", "network", "app"]


def check(files):
    """The check's exit code and output on a tree of these files."""
    with tempfile.TemporaryDirectory() as src:
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, sys.argv[1], src] + LAYERS, capture_output=True, text=True)
        return done.returncode, done.stdout


BASE = {
    "network/zepclient.h": "#pragma once\n#include <QObject>\nclass ZepClient : public QObject\n{\n};\n",
    "network/slotsocket.h": "#pragma once\nstruct SlotSocket final {\n};\n",
    "core/config.h": "#pragma once\nclass QTimer;\nclass Config\n{\n    class Private;\n};\n",
    "app/hooks.h": "#pragma once\n#include \"network/zepclient.h\"\nclass Config;\nclass ZepClient;\n",
}

CASES = [
    # (what, file changed, its text, a line the check must print or None for a pass)
    ("only downwards", None, None, None),
    ("include of a folder above", "core/config.cpp", '#include "network/zepclient.h"\n',
     "core/config.cpp:1: src/core includes src/network, a layer above it"),
    ("forward declaration of a class above", "core/otp.h", "#pragma once\n\nclass ZepClient;\n",
     "core/otp.h:3: src/core declares ZepClient, a class of src/network, a layer above it"),
    ("struct declared as a friend", "core/otp.h", "class Otp\n{\n    friend struct SlotSocket;\n};\n",
     "core/otp.h:3: src/core declares SlotSocket, a class of src/network, a layer above it"),
    ("folder outside the layers", "extra/x.h", "#pragma once\n", "src/extra is not in the list of layers"),
]


def main():
    failures = 0
    for what, name, text, expected in CASES:
        files = dict(BASE)
        if name:
            files[name] = text
        code, out = check(files)
        ok = (code == 0) if expected is None else (code == 1 and expected in out.splitlines())
        print(("PASS" if ok else "FAIL") + f": {what}" + ("" if ok else f" (exit {code}):\n{out}"))
        failures += not ok
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
