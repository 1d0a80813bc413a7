#!/usr/bin/env python3
"""Checks the links of the README and of docs/: every relative link names a
file or folder of the tree, and every #anchor one of the target document's
headings (or an explicit <a id>/<a name>), by GitHub's anchor rules.

  tools/check-docs.py [source root] [file.md ...]

Without files it checks README.md and docs/*.md under the root (default:
the folder above this script), and the docs/NAME.md#anchor references in
the comments of the code, scripts and CMake files. Addresses with a scheme (https:, mailto:)
are not checked. Exits 1 and lists every broken link when there is one.
"""
import os
import re
import sys
import unicodedata

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REF_DEF = re.compile(r"^ {0,3}\[([^\]]+)\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HTML_ANCHOR = re.compile(r"<a\s[^>]*?\b(?:id|name)\s*=\s*[\"']([^\"']+)[\"']", re.I)
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def heading_text(raw):
    """The heading's text as GitHub renders it, before the slug is made."""
    text = CODE_SPAN.sub(lambda m: m.group(2), raw)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # links keep their text
    text = re.sub(r"<[^>]+>", "", text)  # inline HTML
    text = re.sub(r"(\*\*|__|\*|~~)", "", text)  # emphasis marks (not _ inside words)
    text = re.sub(r"(?<!\w)_(.+?)_(?!\w)", r"\1", text)
    return text


def slug(raw):
    """GitHub's anchor of a heading: lower case, every character that is no
    letter, mark, digit, connector (_), space or hyphen dropped, each space
    a hyphen."""
    out = []
    for ch in heading_text(raw).strip().lower():
        cat = unicodedata.category(ch)
        if ch == " ":
            out.append("-")
        elif ch == "-" or cat[0] in "LMN" or cat == "Pc":
            out.append(ch)
    return "".join(out)


def strip_code(lines):
    """The lines outside fenced blocks, with code spans blanked (a link
    written inside code is text, not a link)."""
    inside = False
    for number, line in enumerate(lines, 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def anchors_of(path, cache={}):
    if path not in cache:
        found, seen = set(), {}
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        inside = False
        for line in lines:
            if FENCE.match(line):
                inside = not inside
                continue
            if inside:
                continue
            found.update(HTML_ANCHOR.findall(line))
            m = HEADING.match(line)
            if m:
                base = slug(m.group(2))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else "%s-%d" % (base, n))
        cache[path] = found
    return cache[path]


def links_of(path):
    """(line, target) of every inline link and link definition; a link's
    text may run over lines."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    kept = dict(strip_code(lines))
    text = "\n".join(kept.get(n, "") for n in range(1, len(lines) + 1))
    for number, line in kept.items():
        m = REF_DEF.match(line)
        if m:
            yield number, m.group(2)
    for m in INLINE_LINK.finditer(text):
        yield text.count("\n", 0, m.start(2)) + 1, m.group(2)


def check(root, files):
    problems = []
    for path in files:
        shown = os.path.relpath(path, root)
        for number, target in links_of(path):
            if not target or SCHEME.match(target):
                continue
            name, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
            where = "%s:%d: %s" % (shown, number, target)
            if not os.path.exists(dest):
                problems.append(where + ": no such file")
                continue
            if not os.path.realpath(dest).startswith(os.path.realpath(root) + os.sep):
                problems.append(where + ": outside the tree")
                continue
            if anchor:
                if not dest.endswith(".md") or os.path.isdir(dest):
                    problems.append(where + ": an anchor in a file that is no document")
                elif anchor not in anchors_of(dest):
                    problems.append(where + ": no heading with that anchor")
    return problems


CODE_FILE = re.compile(r"(\.(c|cc|cpp|h|hpp|rc|cmake|sh|py)|^CMakeLists\.txt|^run-test)$")
COMMENT = re.compile(r"^\s*(//|#|/\*|\*)")
CODE_REF = re.compile(r"\bdocs/([\w.-]+\.md)(?:#([\w-]+))?")


def check_code(root):
    """The docs/NAME.md#anchor references of comments outside build/."""
    problems = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not (folder == root and d in (".git", "build")))
        for name in sorted(files):
            if not CODE_FILE.search(name):
                continue
            path = os.path.join(folder, name)
            try:
                with open(path, encoding="utf-8") as f:
                    lines = f.read().split("\n")
            except (UnicodeDecodeError, OSError):
                continue
            for number, line in enumerate(lines, 1):
                if not COMMENT.match(line):
                    continue
                for m in CODE_REF.finditer(line):
                    doc = os.path.join(root, "docs", m.group(1))
                    where = "%s:%d: %s" % (os.path.relpath(path, root), number, m.group(0))
                    if not os.path.isfile(doc):
                        problems.append(where + ": no such document")
                    elif m.group(2) and m.group(2) not in anchors_of(doc):
                        problems.append(where + ": no heading with that anchor")
    return problems


def main(argv):
    root = os.path.abspath(argv[1]) if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = [os.path.abspath(f) for f in argv[2:]]
    problems = []
    if not files:
        problems = check_code(root)
        docs = os.path.join(root, "docs")
        files = [os.path.join(root, "README.md")] + sorted(
            os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))
    problems += check(root, files)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print("check-docs: FAILED", file=sys.stderr)
        return 1
    print("check-docs: %d documents, every link and anchor found" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
