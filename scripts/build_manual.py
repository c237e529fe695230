#!/usr/bin/python3
"""Renders docs/manual.md to a standalone HTML page beside copies of the pictures it shows.

    /usr/bin/python3 scripts/build_manual.py docs/manual.md OUTDIR

Uses Debian's python3-markdown. Fails (status 1) when a picture the manual shows is missing.
"""
import html
import os
import re
import sys
import tempfile

import markdown

STYLE = """body{font-family:DejaVu Sans,sans-serif;max-width:60em;margin:2em auto;padding:0 1em;
line-height:1.45;color:#222}img{max-width:100%}code,pre{font-family:DejaVu Sans Mono,monospace;
background:#f4f4f4}pre{padding:.6em;overflow-x:auto}table{border-collapse:collapse}
td,th{border:1px solid #ccc;padding:.3em .6em;vertical-align:top}"""



def write_safely(path, data):
    """Replaces path whole or not at all: an exclusive temporary of unpredictable name in its
    folder (never a link someone left there), synced, then renamed over it."""
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=os.path.dirname(path) or ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise

def main(source, outdir):
    with open(source, encoding="utf-8") as f:
        text = f.read()
    body = markdown.markdown(text, extensions=["tables", "fenced_code", "toc"], output_format="html5")
    title = re.search(r"^# (.+)$", text, re.M)
    page = ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            f"<title>{html.escape(title.group(1) if title else 'Quellix')}</title>\n"
            f"<style>{STYLE}</style>\n</head>\n<body>\n{body}\n</body>\n</html>\n")
    os.makedirs(outdir, exist_ok=True)
    here = os.path.dirname(os.path.abspath(source))
    missing = []
    for picture in sorted(set(re.findall(r'<img[^>]* src="([^"]+)"', body))):
        src = os.path.join(here, picture)
        if not os.path.isfile(src):
            missing.append(picture)
            continue
        dst = os.path.join(outdir, picture)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(src, "rb") as f:
            write_safely(dst, f.read())
    if missing:
        sys.exit("build_manual: pictures missing: " + ", ".join(missing))
    write_safely(os.path.join(outdir, "manual.html"), page.encode("utf-8"))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
