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
