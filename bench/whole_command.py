#!/usr/bin/python3
"""The whole command against its phases: quellix on a made 7000 x 5000 RGB 8-bit TIFF, written
as TIFF and as PNG, on 2 cores (taskset -c 0,1) and on all, side by side with another build's
quellix when --baseline names one. Each time is the best of --repeat runs without --report;
the phases (read, run, write) come from one more run with --report. The outputs are decoded by
Pillow and checked equal: PNG to TIFF, and this build's to the baseline's.

  /usr/bin/python3 bench/whole_command.py --build build [--baseline /path/to/old/build]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

ap = argparse.ArgumentParser()
ap.add_argument("--build", default="build", help="folder holding this build's quellix")
ap.add_argument("--baseline", help="folder holding another build's quellix, to compare with")
ap.add_argument("--repeat", type=int, default=3)
ap.add_argument("--size", default="7000x5000")
ap.add_argument("--keep", help="keep the picture and the outputs in this folder")
args = ap.parse_args()


def make_picture(path, w, h):
    """A smooth scene, a halftone-like screen and sensor noise (the bench's PNG picture too)."""
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    scene = 0.5 + 0.25 * np.sin(x / 310.0) * np.cos(y / 270.0) + 0.15 * np.sin((x + 2 * y) / 97.0)
    screen = 0.08 * np.sin(2 * np.pi * x / 6.0) * np.sin(2 * np.pi * y / 6.0)
    img = np.empty((h, w, 3), np.uint8)
    for c in range(3):
        v = (scene * (0.8 + 0.1 * c) + screen) * 255 + rng.normal(0, 2.0, (h, w)).astype(np.float32)
        img[:, :, c] = np.clip(v, 0, 255).astype(np.uint8)
    Image.fromarray(img).save(path, compression=None)


def run(quellix, cpus, src, out, report=None):
    cmd = ([] if cpus is None else ["taskset", "-c", cpus]) + [quellix, "-q", src, out]
    if report:
        cmd += ["--report", report]
    start = time.monotonic()
    r = subprocess.run(cmd, capture_output=True, text=True)
    took = time.monotonic() - start
    if r.returncode != 0:
        sys.exit("%s: status %d: %s" % (" ".join(cmd), r.returncode, r.stderr.strip()))
    return took


def pixels(path):
    with Image.open(path) as im:
        return np.asarray(im)


work = args.keep or tempfile.mkdtemp(prefix="quellix-whole-")
os.makedirs(work, exist_ok=True)
w, h = (int(v) for v in args.size.split("x"))
src = os.path.join(work, "picture.tif")
if not os.path.exists(src):
    make_picture(src, w, h)
builds = [("this", os.path.join(args.build, "quellix"))]
if args.baseline:
    builds.insert(0, ("baseline", os.path.join(args.baseline, "quellix")))
print("%d x %d RGB 8-bit TIFF, %d cores here; best of %d; load average %.1f (timings on a busy machine are noisy)"
      % (w, h, os.cpu_count(), args.repeat, os.getloadavg()[0]))
print("%-9s %-6s %-5s %8s %8s %8s %8s %10s" % ("build", "cores", "out", "whole s", "read s", "run s", "write s",
                                               "file MB"))
outputs = {}
for cpus, label in (("0,1", "2"), (None, "all")):
    for ext in ("tif", "png"):
        for name, quellix in builds:
            out = os.path.join(work, "%s-%s.%s" % (name, label, ext))
            best = min(run(quellix, cpus, src, out) for _ in range(args.repeat))
            report = os.path.join(work, "report.json")
            run(quellix, cpus, src, out, report)
            s = json.load(open(report))["seconds"]
            print("%-9s %-6s %-5s %8.2f %8.2f %8.2f %8.2f %10.2f" % (name, label, ext, best, s["read"], s["run"],
                                                                   s["write"], os.path.getsize(out) / 1e6))
            outputs[name, label, ext] = out
            sys.stdout.flush()
# Equal pixels: PNG and TIFF of one build, and each build's against the baseline's.
reference = pixels(outputs[builds[0][0], "all", "tif"])
for key, path in sorted(outputs.items()):
    if not np.array_equal(pixels(path), reference):
        sys.exit("%s: its pixels differ from %s" % (path, outputs[builds[0][0], "all", "tif"]))
print("every output decodes to the same pixels")
if not args.keep:
    shutil.rmtree(work)
