#!/usr/bin/python3
"""Fails when a folder of src/ includes a header of a folder above it.

Usage: check_layers.py SRC_DIR LAYER [LAYER ...]   (bottom layer first)
Every folder of SRC_DIR must be a layer; files at its top (main.cpp) stand
above all layers.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"', re.M)


def main():
    src, layers = sys.argv[1], sys.argv[2:]
    rank = {name: i for i, name in enumerate(layers)}
    problems = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path) or folder in ("qml", "images"):
            continue
        if folder not in rank:
            problems.append(f"src/{folder} is not in the list of layers")
            continue
        for root, _, files in os.walk(path):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                file = os.path.join(root, name)
                with open(file, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    target = m.group(1)
                    if target in rank and rank[target] > rank[folder]:
                        line = text.count("\n", 0, m.start()) + 1
                        problems.append(f"{os.path.relpath(file, src)}:{line}: src/{folder} includes "
                                        f"src/{target}, a layer above it")
    for problem in problems:
        print(problem)
    if not problems:
        print("layers: " + " < ".join(layers) + ": no folder includes one above it")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
