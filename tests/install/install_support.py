"""What the installed-tree and package tests share."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SAMPLE = os.path.join(ROOT, "resources", "sample", "coffee-halftone.png")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return next(l for l in f if l.startswith("project(Quellix VERSION ")).split()[2]


def run(args, **kw):
    """subprocess.run that captures text and fails the test, with both streams, on a non-zero status."""
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    r = subprocess.run(args, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} ended with {r.returncode}:\n{r.stdout}\n{r.stderr}")
    return r


def unresolved_doc_links(root):
    """Every relative link of the Markdown and HTML files under `root` (the pictures they show,
    the pages they point to) that names no file, as (document, link) pairs."""
    import re
    import urllib.parse
    pattern = re.compile(r"""\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)|(?:href|src)\s*=\s*["']([^"']+)["']""")
    missing, seen = [], 0
    for folder, _, names in os.walk(root):
        for name in names:
            if not name.endswith((".md", ".html")):
                continue
            document = os.path.join(folder, name)
            with open(document, encoding="utf-8") as f:
                text = f.read()
            for match in pattern.finditer(text):
                link = match.group(1) or match.group(2)
                parts = urllib.parse.urlsplit(link)
                if parts.scheme or parts.netloc or not parts.path:
                    continue  # a web address, or an anchor in the same page
                seen += 1
                target = os.path.normpath(os.path.join(folder, urllib.parse.unquote(parts.path)))
                if not os.path.isfile(target):
                    missing.append((os.path.relpath(document, root), link))
    return missing, seen
