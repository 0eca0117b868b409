#!/usr/bin/env python3
"""Checks that the driver's folders are floors: a file includes only its own
floor and those below it, nothing is left to the linker to choose (no weak
definitions), and no table is assembled by static initializers.

Usage: layout_check.py <src/driver folder>

Floors, lowest first: port, ctrl, bdev, ftl, block, then control, card and
disk side by side, then host. A lower floor that must call up does so
through an operations table that a higher floor fills (ctrl/pipeline_ops.h),
never by including the higher floor's headers.
"""
import os
import re
import sys

FLOORS = {"port": 1, "ctrl": 2, "bdev": 3, "ftl": 4, "block": 5, "control": 6, "card": 6, "disk": 6, "host": 7}
INCLUDE = re.compile(r'^\s*#\s*include\s+"driver/([a-z_]+)/([^"]+)"')
WEAK = re.compile(r"__attribute__\s*\(\(\s*weak")
# A namespace-scope variable initialised by running a lambda: a registration
# at static initialisation.
STATIC_REGISTRATION = re.compile(r"^(static\s+)?(const\s+)?\w+\s+\w+\s*=\s*\[[^\]]*\]\s*(\(\s*\))?\s*\{")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    problems = []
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
                    if STATIC_REGISTRATION.search(line):
                        problems.append(f"{relative}:{number}: set up by a static initializer")
                    m = INCLUDE.match(line)
                    if not m or floor is None:
                        continue
                    target = FLOORS.get(m.group(1))
                    if target is None or target <= floor:
                        continue
                    problems.append(f"{relative}:{number}: includes {m.group(1)}/{m.group(2)} from a higher floor")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
