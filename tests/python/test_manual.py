"""The manual builds from docs/manual.md into one HTML page with all it shows."""
import html.parser
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.join(ROOT, "scripts", "build_manual.py")
SOURCE = os.path.join(ROOT, "docs", "manual.md")


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.headings, self.images, self.text, self._in = [], [], [], None

    def handle_starttag(self, tag, attrs):
        if tag in ("h1", "h2", "h3"):
            self._in = tag
            self.headings.append("")
        if tag == "img":
            self.images.append(dict(attrs))

    def handle_endtag(self, tag):
        if tag == self._in:
            self._in = None

    def handle_data(self, data):
        self.text.append(data)
        if self._in:
            self.headings[-1] += data


class Manual(unittest.TestCase):
    def build(self, source, out):
        return subprocess.run(["/usr/bin/python3", BUILD, source, out], capture_output=True, text=True)

    def test_builds_with_every_section_and_picture(self):
        with tempfile.TemporaryDirectory() as out:
            r = self.build(SOURCE, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            page = Page()
            with open(os.path.join(out, "manual.html"), encoding="utf-8") as f:
                page.feed(f.read())
            for section in ("What the filter does", "The parameters", "Acceptance", "Notch radius", "Protection",
                            "Choosing values", "The dialog", "The command line", "The library", "Python",
                            "Known limits"):
                self.assertIn(section, page.headings)
            # Each parameter's effect is shown, and every picture shown is beside the page.
            sources = [i["src"] for i in page.images]
            for sheet in ("tuning-sheet.png", "tuning-notch-radius.png", "tuning-protection.png"):
                self.assertIn(sheet, sources)
            for src in sources:
                self.assertTrue(os.path.isfile(os.path.join(out, src)), src)
                self.assertTrue(page.images[sources.index(src)].get("alt"), src)
            text = "".join(page.text)
            for limit in ("7500", "inside the protected disc", "unchanged"):
                self.assertIn(limit, text)
            self.assertNotIn("|---", text)  # tables were rendered
            self.assertNotIn("![", text)

    def test_a_missing_picture_fails_the_build(self):
        with tempfile.TemporaryDirectory() as tmp:
            docs = os.path.join(tmp, "docs")
            shutil.copytree(os.path.dirname(SOURCE), docs, ignore=shutil.ignore_patterns("CMakeLists.txt"))
            source = os.path.join(docs, "manual.md")
            with open(source, "a", encoding="utf-8") as f:
                f.write("\n![gone](nowhere.png)\n")
            r = self.build(source, os.path.join(tmp, "out"))
            self.assertNotEqual(r.returncode, 0)
            self.assertTrue(r.stderr.strip().endswith("pictures missing: nowhere.png"), r.stderr)
            self.assertFalse(os.path.exists(os.path.join(tmp, "out", "manual.html")))


if __name__ == "__main__":
    unittest.main()
