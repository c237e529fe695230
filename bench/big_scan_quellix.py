#!/usr/bin/python3
"""A 12000 x 9000 RGB scan under a halftone screen, filtered by quellix, 8- and 16-bit, on two
cores and on all of them: the whole command's time and peak resident size against the buffers
that must be live at once, and the screen's spectral energy before and after.

    bench/big_scan_quellix.py [BUILD] [--width W --height H]

Each run needs about 3.5 GB; run nothing else that large beside it."""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

PERIOD = 8.5  # the screen's period in pixels, along both axes


def scan(h, w, deep):
    y = np.arange(h, dtype=np.float32)[:, None]
    x = np.arange(w, dtype=np.float32)[None, :]
    base = 128 + 60 * np.sin(x * 0.0031) * np.cos(y * 0.0023)
    screen = 14 * (np.cos(2 * np.pi * x / PERIOD) + np.cos(2 * np.pi * y / PERIOD))
    img = np.empty((h, w, 3), np.uint16 if deep else np.uint8)
    for c in range(3):
        v = np.clip(base + screen + (c - 1) * 12, 0, 255)
        img[:, :, c] = np.round(v * 257) if deep else np.round(v)
    return img


def write_ppm(path, img):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n%d\n" % (img.shape[1], img.shape[0], 65535 if img.dtype == np.uint16 else 255))
        f.write(img.astype(">u2").tobytes() if img.dtype == np.uint16 else img.tobytes())


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:  # magic, width, height, maximum; no comments in ours
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    w, h, top = int(fields[1]), int(fields[2]), int(fields[3])
    dtype = ">u2" if top > 255 else np.uint8
    return np.frombuffer(data, dtype, count=w * h * 3, offset=at).reshape(h, w, 3)


def screen_energy(img):
    """The screen's share along the green channel's middle row and column (as the bench's)."""
    g = img[:, :, 1].astype(np.float64)
    total = 0.0
    for line in (g[g.shape[0] // 2, :], g[:, g.shape[1] // 2]):
        line = line - line.mean()
        n = line.size
        acc = np.sum(line * np.exp(-2j * np.pi * np.arange(n) / PERIOD))
        total += abs(acc) ** 2 / float(n) ** 2
    return total * (1.0 if img.dtype == np.uint8 else 1.0 / 257 ** 2)


def run(cmd, cores):
    """The command's wall time and its peak resident size (bytes), on `cores` (None: all)."""
    if cores:
        cmd = ["taskset", "-c", cores] + cmd
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, _, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - start
    err = p.stderr.read().decode()
    p.returncode = 0
    return seconds, usage.ru_maxrss * 1024, err


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--width", type=int, default=12000)
    ap.add_argument("--height", type=int, default=9000)
    a = ap.parse_args()
    quellix = os.path.join(a.build, "quellix")
    side = max(a.width, a.height)
    n = next(n for limit, n in ((774, 1024), (1748, 2048), (3700, 4096), (7500, 8192), (16000, 16384))
             if side <= limit)
    with tempfile.TemporaryDirectory() as tmp:
        env_tmp = dict(os.environ, TMPDIR=tmp)
        os.environ.update(env_tmp)
        for deep in (False, True):
            img = scan(a.height, a.width, deep)
            src, out = os.path.join(tmp, "scan.ppm"), os.path.join(tmp, "clean.ppm")
            write_ppm(src, img)
            before = screen_energy(img)
            image = img.nbytes
            del img
            # The decoded document, the module's copy of it, "FFTbuf" (8 N^2) and the mask (N^2);
            # the padding's canvas is touched only round the image.
            live = 2 * image + 9 * n * n
            for cores in ("0,1", None):
                # No --report: its energy figures take a further analysis of their own.
                seconds, rss, err = run([quellix, "-q", src, out], cores)
                if not os.path.exists(out):
                    sys.exit("quellix failed: " + err)
                after = screen_energy(read_ppm(out))
                os.remove(out)
                print("quellix %dx%d RGB %d-bit cores=%s: %.2f s whole command, peak RSS %.0f MiB, "
                      "live %.0f MiB, RSS/live %.3f, screen energy %.4g -> %.4g" % (
                          a.width, a.height, 16 if deep else 8, cores or "all", seconds,
                          rss / 2**20, live / 2**20, rss / live, before, after))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
