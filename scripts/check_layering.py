#!/usr/bin/env python3
"""Checks that every #include "..." of the project's sources names a header its target may use.

Usage: check_layering.py SOURCE_DIR TARGETS_FILE

TARGETS_FILE is written by cmake/Layering.cmake, one target a line:
    name|type|folder|source;...|direct dependency;...|interface dependency;...

A file belongs to the target that lists it; a header to the library of its folder. It may include
the headers of its own target's folders and of the libraries the target depends on: its direct
dependencies and, through them, their interface (PUBLIC) dependencies, as the compiler's include
paths would be with per-target include directories. A header, which the library's users read too,
may include only what the library passes on: its interface dependencies. Besides, nothing in platform/ includes pkg/ or
cmd/, nothing in pkg/ includes cmd/, and no library depends on a library of a higher layer.
"""

import os
import re
import sys

LAYERS = {"platform": 0, "pkg": 1, "cmd": 2}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer(path):
    return LAYERS.get(path.split("/", 1)[0])


def load(targets_file, source_dir):
    targets = {}
    with open(targets_file, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, kind, folder, sources, links, iface = line.split("|")
            files = set()
            for s in filter(None, sources.split(";")):
                if not os.path.isabs(s):
                    s = os.path.join(source_dir, folder, s)
                files.add(os.path.relpath(os.path.normpath(s), source_dir))
            targets[name] = {
                "kind": kind,
                "folder": folder,
                "files": files,
                "links": [d for d in links.split(";") if d],
                "iface": [d for d in iface.split(";") if d],
            }
    return targets


def folders_of(t):
    return {t["folder"]} | {os.path.dirname(f) for f in t["files"]}


def visible_folders(name, targets, from_header):
    """The folders whose headers a file of target `name` may include; a header of the target only
    those its users get too (its interface dependencies)."""
    t = targets[name]
    seen, stack = set(), list(t["iface"]) if from_header else list(t["links"]) + list(t["iface"])
    while stack:
        d = stack.pop()
        if d in seen or d not in targets:
            continue
        seen.add(d)
        stack.extend(targets[d]["iface"])
    folders = folders_of(t)
    for d in seen:
        folders |= folders_of(targets[d])
    return folders


def main(source_dir, targets_file):
    targets = load(targets_file, source_dir)
    owner = {}  # file -> target
    for name, t in targets.items():
        for f in t["files"]:
            owner.setdefault(f, name)
    library_of_folder = {}
    for name, t in sorted(targets.items()):
        if t["kind"] != "EXECUTABLE":
            library_of_folder.setdefault(t["folder"], name)
    # A header belongs to the library that builds its .cpp, else to the library of its folder.
    for folder, name in library_of_folder.items():
        full = os.path.join(source_dir, folder)
        for entry in sorted(os.listdir(full)):
            if entry.endswith(".h"):
                header = os.path.join(folder, entry)
                source = owner.get(header[:-2] + ".cpp")
                if source is not None and targets[source]["kind"] == "EXECUTABLE":
                    source = None
                owner.setdefault(header, source or name)

    problems = []
    for name, t in sorted(targets.items()):
        for d in t["links"] + t["iface"]:
            if d in targets and layer(t["folder"]) is not None and layer(targets[d]["folder"]) is not None \
                    and layer(targets[d]["folder"]) > layer(t["folder"]):
                problems.append(f"{t['folder']}/CMakeLists.txt: {name} depends on {d}, "
                                f"a library of a higher layer")
    visible = {}
    for path, name in sorted(owner.items()):
        key = (name, path.endswith(".h"))
        if key not in visible:
            visible[key] = visible_folders(name, targets, key[1])
        with open(os.path.join(source_dir, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, text in enumerate(lines, 1):
            m = INCLUDE.match(text)
            if not m:
                continue
            included = m.group(1)
            if not os.path.exists(os.path.join(source_dir, included)):
                continue  # a system or generated header, or one beside the file
            folder = os.path.dirname(included)
            where = f"{path}:{number}"
            lf, li = layer(path), layer(included)
            if lf is not None and li is not None and li > lf:
                problems.append(f"{where}: {path.split('/')[0]}/ may not include {included}")
            elif folder not in visible[key]:
                lib = library_of_folder.get(folder, "no library")
                how = "publicly (a header's users need it too)" if key[1] else "on it"
                problems.append(f"{where}: includes {included} ({lib}), but {name} "
                                f"does not depend {how}")
    for p in problems:
        print(p)
    if problems:
        print(f"layering: {len(problems)} include(s) or dependencies cross the layers", file=sys.stderr)
        return 1
    print(f"layering: {len(owner)} files of {len(targets)} targets keep to their dependencies")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
