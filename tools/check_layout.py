#!/usr/bin/env python3
"""Checks that every include of the project's code runs down the layout: a
file includes headers of its own folder and of folders below it, never of one
above or beside it. The order is the README's Layout section, top first.

Tests (*_test.cpp), test support and the tools around the code (tests/, bench/,
fuzz/, tools/, dist/, */test_support/) may include any folder.
Usage: tools/check_layout.py [SOURCE_ROOT]; prints each climb, exit 1 if any.
"""
import os
import re
import sys

# Each row sits above the rows after it; folders on one row sit side by side
# and include none of each other.
ORDER = [
    ["host"],  # host/main.cpp, the executable's entry
    ["host/window", "host/headless", "host/browser"],
    ["host/session"],
    ["host/media"],
    ["process/entry"],  # the process entry: start-up, then the game's first step
    ["game"],
    ["process"],
    ["topscore"],
    ["console"],
    ["devices"],
    ["context", "programs"],
    ["machine"],
]
FREE = ("tests", "bench", "fuzz", "tools", "dist")
RANK = {folder: rank for rank, row in enumerate(ORDER) for folder in row}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    if path.startswith("process/entry."):
        return "process/entry"
    parts = path.split("/")
    if len(parts) > 2 and parts[0] == "host" and "/".join(parts[:2]) in RANK:
        return "/".join(parts[:2])
    return parts[0] if len(parts) > 1 else None


def is_free(path):
    name = os.path.basename(path)
    return path.split("/")[0] in FREE or "/test_support/" in path or re.search(r"_test\.(cpp|h)$", name)


def climbs(root):
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(".") and not d.startswith("build")]
        for name in sorted(filenames):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), root)
            own = folder_of(path)
            if own is None or is_free(path) or own not in RANK:
                continue
            with open(os.path.join(root, path), encoding="utf-8") as source:
                text = source.read()
            for included in INCLUDE.findall(text):
                target = folder_of(included)
                if target is None or target == own or target not in RANK:
                    continue
                if RANK[target] <= RANK[own]:
                    found.append("%s includes %s (%s is not below %s)" % (path, included, target, own))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = climbs(root)
    for line in found:
        print(line)
    print("%d includes climb" % len(found) if found else "every include runs down")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
