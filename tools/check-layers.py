#!/usr/bin/env python3
"""Checks that the source tree's includes follow its layers.

Reads every #include "..." of the sources (tests/ and build/ aside) and
fails when a file includes one of a folder above its own in LAYERS, or
when two files include each other (a header and its .cpp count as one
file) and the pair is not in KEPT_PAIRS.
  tools/check-layers.py [source root]
Includes are resolved as the compiler's include folders do: beside the
including file first, then by a unique path ending in the included name.
A name that matches no source file (system and generated headers) is
not ours; one that matches two is an error.
"""
import os
import re
import sys

# Bottom up. A file may include files of its own layer and of those below;
# a folder names everything under it unless a longer entry claims a part.
LAYERS = [
    ["seams"],
    ["base"],
    ["trust"],
    ["installer"],
    ["console"],
    # Our window framework needs nothing of ours; the windows rest on it.
    ["platform/wtl"],
    ["ui/engine", "ui/toolkit"],
    ["ui/wizard"],
    ["startup"],
    ["viewer"],
    # The stand-ins are binaries of their own over the interfaces they
    # implement; the resource scripts name the programs' resource ids.
    ["platform", "resources"],
]

# Pairs of files that include each other by design; each one's declaration
# says why.
KEPT_PAIRS = {
    ("base/fresh_folder", "base/safe_delete"),
    ("ui/toolkit/shadow_edge_subclass", "ui/toolkit/shadow_edge_window"),
}

SKIPPED_DIRS = {".git", "build", "tests"}
SOURCE_RE = re.compile(r"\.(c|cc|cpp|h|hpp|inc|rc)$")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def source_files(root):
    found = []
    for folder, dirs, files in os.walk(root):
        if folder == root:
            dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
        dirs.sort()
        for name in sorted(files):
            if SOURCE_RE.search(name):
                found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return found


def layer_of(path):
    best, rank = "", None
    for index, folders in enumerate(LAYERS):
        for folder in folders:
            if (path == folder or path.startswith(folder + "/")) and len(folder) > len(best):
                best, rank = folder, index
    return best, rank


def module(path):
    return os.path.splitext(path)[0]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    files = source_files(root)
    known = set(files)
    by_name = {}
    for f in files:
        by_name.setdefault(f.rsplit("/", 1)[-1], []).append(f)
    problems = []
    edges = {}  # (module, module) -> (file, included file)

    def resolve(including, name):
        beside = os.path.normpath(os.path.join(os.path.dirname(including), name)).replace(os.sep, "/")
        if beside in known:
            return beside
        matches = [f for f in by_name.get(name.rsplit("/", 1)[-1], []) if f == name or f.endswith("/" + name)]
        if len(matches) > 1:
            problems.append(f'{including}: "{name}" could be any of {", ".join(matches)}')
        return matches[0] if len(matches) == 1 else None

    for path in files:
        folder, rank = layer_of(path)
        if rank is None:
            problems.append(f"{path}: its folder has no place in the layer order (tools/check-layers.py)")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE_RE.match(line)
                if not match:
                    continue
                target = resolve(path, match.group(1))
                if target is None:
                    continue
                target_folder, target_rank = layer_of(target)
                if target_rank is not None and target_rank > rank:
                    problems.append(f"{path}:{number}: includes {target}: {target_folder}/ lies above {folder}/")
                a, b = module(path), module(target)
                if a != b:
                    edges.setdefault((a, b), (path, target))

    found_pairs = set()
    for (a, b), (path, target) in sorted(edges.items()):
        if a < b and (b, a) in edges:
            found_pairs.add((a, b))
            if (a, b) not in KEPT_PAIRS:
                back = edges[(b, a)]
                problems.append(f"{path} includes {target} and {back[0]} includes {back[1]}")
    for a, b in sorted(KEPT_PAIRS - found_pairs):
        problems.append(f"{a} and {b} no longer include each other: take them off KEPT_PAIRS")

    if problems:
        print("check-layers: FAILED", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        return 1
    print(f"check-layers: {len(files)} files, {len(edges)} includes between files, in layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
