#!/usr/bin/python3
"""The man pages as groff renders them hold the options --help prints, option for option: the
same names in the same order, the same value names, and --help's words at the head of each."""
import argparse
import os
import re
import subprocess
import sys
import unittest

ap = argparse.ArgumentParser()
ap.add_argument("--quellix", required=True)
ap.add_argument("--direct", required=True)
ap.add_argument("--man-dir", required=True)
ARGS, REST = ap.parse_known_args()


def squeeze(text):
    return " ".join(text.split())


def help_options(program):
    """(names, value, description) of each option --help lists, in its order."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    lines = text.split("Options:\n", 1)[1].split("\n\n", 1)[0].splitlines()
    options = []
    for i, line in enumerate(lines):
        if not line.startswith("  -"):
            continue
        left, _, right = line.strip().partition("  ")
        names, _, value = left.partition(" ")
        # CLI11 follows the value name with its checks (":..."), its default ("=60"; every
        # default shown is a number) and a count (" x 7"): what the user types is before them.
        value = re.sub(r"(=[-0-9.]+)?( x \d+)?$", "", value.split(":", 1)[0])
        if not right.strip() and i + 1 < len(lines) and not lines[i + 1].startswith("  -"):
            right = lines[i + 1]
        options.append((tuple(names.split(",")), value, squeeze(right)))
    return options


def man_options(page):
    """(names, value, description) of each entry of the rendered page's OPTIONS section."""
    # A narrow tag indent puts every tag on a line of its own, and a wide line keeps each
    # paragraph on one line; col takes out the overstrikes and tabs.
    out = subprocess.run(["groff", "-man", "-Tascii", "-rIN=2n", "-rLL=400n", "-rHY=0", page],
                         capture_output=True, check=True).stdout
    text = subprocess.run(["col", "-bx"], input=out, capture_output=True, check=True).stdout.decode("ascii")
    section = text.split("\nOPTIONS\n", 1)[1]
    section = re.split(r"\n(?=[A-Z])", section, maxsplit=1)[0]
    options, entry = [], None
    for line in section.splitlines():
        if line.startswith("  -"):
            names, values = [], set()
            for item in line.strip().split(", "):
                name, _, value = item.partition(" ")
                names.append(name)
                values.add(value)
            if len(values) != 1:
                raise AssertionError("%s: names with different values: %s" % (page, line))
            entry = [tuple(names), values.pop(), ""]
            options.append(entry)
        elif entry is not None and line.startswith("    "):
            entry[2] = squeeze(entry[2] + " " + line)
    return [tuple(e) for e in options]


class ManPages(unittest.TestCase):
    def check(self, program, page):
        helped = help_options(program)
        paged = man_options(os.path.join(ARGS.man_dir, page))
        self.assertGreater(len(helped), 5, "--help was not read")
        self.assertEqual([h[0] for h in helped], [m[0] for m in paged], "option names and order")
        for (names, value, words), (_, man_value, man_words) in zip(helped, paged):
            with self.subTest(option=names[-1]):
                self.assertEqual(value, man_value)
                sentence = words[:1].upper() + words[1:]
                self.assertTrue(man_words.startswith(sentence.rstrip(".")),
                                "--help: %r\nman:    %r" % (words, man_words))

    def test_quellix(self):
        self.check(ARGS.quellix, "quellix.1")

    def test_quellix_direct(self):
        self.check(ARGS.direct, "quellix-direct.1")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *REST])
