#!/usr/bin/env python3
"""Checks that the folders of core/ include only folders below them.

Every `#include "folder/..."` in a file of core/FOLDER/ must name a folder of
the same or a lower layer in LAYERS. An include that points up, or into a
folder the table does not know, is reported with its file and line, and the
check fails. Usage: check_layers.py [CORE_DIR] (default: core/ of this
checkout).
"""
import os
import re
import sys

# The folders of core/, lowest first; folders on one line share a layer and
# may not include each other either.
LAYERS = [
    ("model",),
    ("utils",),
    ("parser", "codec"),
    ("font",),
    ("document",),
    ("image",),
    ("interp",),
    ("arena",),
    ("layout",),
    ("device",),
    ("converter",),
    ("api",),
]

RANK = {folder: rank for rank, names in enumerate(LAYERS) for folder in names}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def check(core):
    """Returns the list of problems found under `core`, one line each."""
    problems = []
    for folder in sorted(os.listdir(core)):
        top = os.path.join(core, folder)
        if not os.path.isdir(top):
            continue
        if folder not in RANK:
            problems.append(f"{top}: folder not in the layer table of {os.path.basename(__file__)}")
            continue
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith((".hpp", ".cpp", ".h", ".inc")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for lineno, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or "/" not in m.group(1):
                            continue
                        target = m.group(1).split("/", 1)[0]
                        if target == folder:
                            continue
                        if target not in RANK:
                            if os.path.isdir(os.path.join(core, target)):
                                problems.append(f"{path}:{lineno}: includes {target}/, a folder not in the layer table")
                            continue
                        if RANK[target] >= RANK[folder]:
                            where = "above" if RANK[target] > RANK[folder] else "beside"
                            problems.append(f"{path}:{lineno}: {folder}/ includes {m.group(1)}, a folder {where} it")
    return problems


def main(argv):
    core = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core")
    core = os.path.relpath(core)
    if not os.path.isdir(core):
        print(f"check_layers: no folder {core}", file=sys.stderr)
        return 2
    problems = check(core)
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} include(s) break the layer order")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
