#!/usr/bin/env python3
"""tools/check-docs.py on a small tree: the anchors GitHub makes of
headings, and which links it reports."""
import importlib.util
import os
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "check_docs", os.path.join(here, "..", "..", "tools", "check-docs.py"))
check_docs = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_docs)


class Slugs(unittest.TestCase):
    def test_headings_give_githubs_anchors(self):
        cases = [
            ("The install folder", "the-install-folder"),
            ("The custom page's buttons are not wired", "the-custom-pages-buttons-are-not-wired"),
            ("`Setup.ini` is held", "setupini-is-held"),
            ("tools/main.sh", "toolsmainsh"),
            ("Explorer, elevated", "explorer-elevated"),
            ("The *plan* and **AES-128** CBC", "the-plan-and-aes-128-cbc"),
            ("zeq_test's choices", "zeq_tests-choices"),
            ("A [link](x.md) in it", "a-link-in-it"),
            ("mend, departure", "mend-departure"),
            ("浏览 button", "浏览-button"),
            ("Two  spaces", "two--spaces"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading=heading):
                self.assertEqual(check_docs.slug(heading), anchor)


class Links(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        os.makedirs(os.path.join(self.root, "docs"))
        os.makedirs(os.path.join(self.root, "tools"))
        self.write("tools/run.sh", "")
        self.write("docs/words.md", "# Words\n\n### road\n\n### road\n\n<a id=\"kept\"></a>\n"
                   "```\n### not a heading\n```\n")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as f:
            f.write(text)

    def problems(self, text):
        self.write("docs/a.md", "# A\n\n## Here\n\n" + text)
        return check_docs.check(self.root, [os.path.join(self.root, "docs", "a.md")])

    def test_links_that_resolve_pass(self):
        self.assertEqual(self.problems(
            "[a](words.md#road) [b](words.md#road-1) [c](words.md#kept) [d](#here)\n"
            "[e](../tools/run.sh) [f](../tools/) [g](https://example.com/x#y)\n"
            "[text over\nlines](words.md) [ref]\n\n[ref]: words.md#road\n"
            "`[in code](nothing.md)`\n```\n[in a block](nothing.md)\n```\n"), [])

    def test_broken_links_are_reported_with_their_line(self):
        found = self.problems(
            "[a](missing.md)\n[b](words.md#nowhere)\n[c](#not-here)\n"
            "[d](words.md#not-a-heading)\n[e](../tools/run.sh#x)\n[f](../../outside.md)\n"
            "[g\ntext](words.md#gone)\n\n[ref]: words.md#none\n")
        self.assertEqual(len(found), 8, found)
        lines = sorted(int(p.split(":")[1]) for p in found)
        self.assertEqual(lines, [5, 6, 7, 8, 9, 10, 12, 14])

    def test_comments_of_the_code_name_headings_that_exist(self):
        os.makedirs(os.path.join(self.root, "base"))
        self.write("base/a.h", "// see docs/words.md#road\n// docs/words.md\nx = \"docs/none.md\";\n")
        self.write("tools/b.sh", "# docs/words.md#gone\n  # docs/none.md\n")
        self.write("tools/c.txt", "# docs/none.md#x\n")
        self.assertEqual(sorted(p.split(": ", 1)[0] for p in check_docs.check_code(self.root)),
                         ["tools/b.sh:1", "tools/b.sh:2"])


if __name__ == "__main__":
    unittest.main()
