#!/usr/bin/python3
"""Fails when a folder of src/ reaches a folder above it by name.

Usage: check_layers.py SRC_DIR LAYER [LAYER ...]   (bottom layer first)
Every folder of SRC_DIR must be a layer; files at its top (main.cpp) stand
above all layers. A folder may neither include a header of a folder above
it nor declare a class that only a folder above it defines: a forward
declaration is a dependency all the same, one the include check cannot see.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#\s*include\s*"([^"/]+)/[^"]+"', re.M)
# "class X;", "struct X;", "friend class X;" (not an opaque "enum class X;").
DECLARATION = re.compile(r'^[ \t]*(?:friend\s+)?(?:class|struct)\s+(\w+)\s*;', re.M)
# "class X {", "class X : public Y", "struct X final {", with an export
# macro before the name or not.
DEFINITION = re.compile(r'^[ \t]*(?:class|struct)\s+(?:[A-Z_][A-Z0-9_]*\s+)?(\w+)\s*(?:final\s*)?[:{]', re.M)


def sources(src, layers):
    """(folder, file, text) of each C++ file of a layer folder, and the problems of the folders."""
    rank = {name: i for i, name in enumerate(layers)}
    found, problems = [], []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path) or folder in ("qml", "images"):
            continue
        if folder not in rank:
            problems.append(f"src/{folder} is not in the list of layers")
            continue
        for root, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                file = os.path.join(root, name)
                with open(file, encoding="utf-8", errors="replace") as f:
                    found.append((folder, file, f.read()))
    return found, problems


def line_of(text, match):
    return text.count("\n", 0, match.start()) + 1


def main():
    src, layers = sys.argv[1], sys.argv[2:]
    rank = {name: i for i, name in enumerate(layers)}
    files, problems = sources(src, layers)

    # The folders that define each class.
    defined = {}
    for folder, _, text in files:
        for m in DEFINITION.finditer(text):
            defined.setdefault(m.group(1), set()).add(folder)

    for folder, file, text in files:
        where = os.path.relpath(file, src)
        for m in INCLUDE.finditer(text):
            target = m.group(1)
            if target in rank and rank[target] > rank[folder]:
                problems.append(f"{where}:{line_of(text, m)}: src/{folder} includes "
                                f"src/{target}, a layer above it")
        for m in DECLARATION.finditer(text):
            owners = defined.get(m.group(1))
            if owners and min(rank[o] for o in owners) > rank[folder]:
                above = ", ".join(f"src/{o}" for o in sorted(owners, key=rank.get))
                problems.append(f"{where}:{line_of(text, m)}: src/{folder} declares {m.group(1)}, "
                                f"a class of {above}, a layer above it")
    for problem in problems:
        print(problem)
    if not problems:
        print("layers: " + " < ".join(layers) + ": no folder includes or declares one above it")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
