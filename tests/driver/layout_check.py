#!/usr/bin/env python3
"""Checks that the driver's folders are floors: a file includes only its own
floor and those below it, and nothing is left to the linker to choose (no weak
definitions).

Usage: layout_check.py <src/driver folder> <known exceptions file>

Floors, lowest first: port, ctrl, bdev, ftl, block, then control, card and
disk side by side, then host. The exceptions file lists upward includes still to be
removed, one "<file> <included header>" a line; a listed include that is gone
must leave the list too, so the list only shrinks.
"""
import os
import re
import sys

FLOORS = {"port": 1, "ctrl": 2, "bdev": 3, "ftl": 4, "block": 5, "control": 6, "card": 6, "disk": 6, "host": 7}
INCLUDE = re.compile(r'^\s*#\s*include\s+"driver/([a-z_]+)/([^"]+)"')
WEAK = re.compile(r"__attribute__\s*\(\(\s*weak")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root, exceptions_path = sys.argv[1], sys.argv[2]
    known = set()
    with open(exceptions_path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                known.add(tuple(line.split()))
    found, problems = set(), []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            floor = FLOORS.get(relative.split(os.sep)[0])
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    if WEAK.search(line):
                        problems.append(f"{relative}:{number}: weak definition")
                    m = INCLUDE.match(line)
                    if not m or floor is None:
                        continue
                    target = FLOORS.get(m.group(1))
                    if target is None or target <= floor:
                        continue
                    pair = (relative, f"{m.group(1)}/{m.group(2)}")
                    found.add(pair)
                    if pair not in known:
                        problems.append(f"{relative}:{number}: includes {pair[1]} from a higher floor")
    for pair in sorted(known - found):
        problems.append(f"{exceptions_path}: '{pair[0]} {pair[1]}' no longer happens; remove it from the list")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
