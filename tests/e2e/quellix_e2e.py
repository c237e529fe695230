#!/usr/bin/python3
"""quellix end to end: real image files in, real image files out.

Inputs are written by this script as plain uncompressed TIFF (and turned into PNG/EXR by
oiiotool); outputs are read back with this script's own TIFF reader, after oiiotool has
turned non-TIFF outputs into uncompressed TIFF. Every case runs with TMPDIR pointing at its
own folder, since the module keeps its preferences file there.
"""
import argparse
import ctypes
import json
import os
import pty
import re
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

ap = argparse.ArgumentParser()
ap.add_argument("--quellix", required=True)
ap.add_argument("--oiiotool", default="oiiotool")
ARGS, REST = ap.parse_known_args()

# ---------------------------------------------------------------- TIFF in and out

DT = {np.dtype(np.uint8): (8, 1), np.dtype(np.uint16): (16, 1), np.dtype(np.float32): (32, 3),
      np.dtype(np.float16): (16, 3)}


def write_tiff(path, arr, photometric=None, alpha=False):
    """Uncompressed little-endian TIFF of an H x W x C array (uint8, uint16, float32)."""
    if arr.ndim == 2:
        arr = arr[:, :, None]
    h, w, c = arr.shape
    bps, fmt = DT[arr.dtype]
    if photometric is None:
        photometric = 2 if c - int(alpha) >= 3 else 1
    data = np.ascontiguousarray(arr.astype(arr.dtype.newbyteorder("<"))).tobytes()
    ifd = []
    extra = bytearray()
    base = 8 + len(data)

    def arr_val(typ, vals):
        nonlocal extra
        off = base + len(extra)
        extra += struct.pack("<%d%s" % (len(vals), "H" if typ == 3 else "I"), *vals)
        if len(extra) % 2:
            extra += b"\0"
        return off

    def tag(t, typ, vals):
        if len(vals) * (2 if typ == 3 else 4) <= 4:
            raw = struct.pack("<%d%s" % (len(vals), "H" if typ == 3 else "I"), *vals).ljust(4, b"\0")
            ifd.append((t, typ, len(vals), raw))
        else:
            ifd.append((t, typ, len(vals), struct.pack("<I", arr_val(typ, vals))))

    tag(256, 4, [w]); tag(257, 4, [h]); tag(258, 3, [bps] * c); tag(259, 3, [1]); tag(262, 3, [photometric])
    tag(273, 4, [8]); tag(277, 3, [c]); tag(278, 4, [h]); tag(279, 4, [len(data)]); tag(284, 3, [1])
    extras = c - {1: 1, 2: 3, 5: 4, 8: 3, 9: 3}.get(photometric, 1)
    if extras > 0:
        tag(338, 3, [2 if alpha else 0] + [0] * (extras - 1))
    tag(339, 3, [fmt] * c)
    ifd.sort(key=lambda e: e[0])
    ifd_off = base + len(extra)
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_off)) + data + extra
    out += struct.pack("<H", len(ifd))
    for t, typ, n, raw in ifd:
        out += struct.pack("<HHI", t, typ, n) + raw
    out += b"\0\0\0\0"
    with open(path, "wb") as f:
        f.write(out)


def read_tiff(path):
    """(array H x W x C, photometric) of an uncompressed, contiguous TIFF."""
    b = open(path, "rb").read()
    e = "<" if b[:2] == b"II" else ">"
    (off,) = struct.unpack(e + "I", b[4:8])
    (n,) = struct.unpack(e + "H", b[off:off + 2])
    tags = {}
    sizes = {1: 1, 3: 2, 4: 4, 16: 8}
    for i in range(n):
        t, typ, cnt = struct.unpack(e + "HHI", b[off + 2 + 12 * i: off + 10 + 12 * i])
        raw = b[off + 10 + 12 * i: off + 14 + 12 * i]
        sz = sizes.get(typ, 1) * cnt
        if sz > 4:
            (p,) = struct.unpack(e + "I", raw)
            raw = b[p:p + sz]
        code = {1: "B", 3: "H", 4: "I", 16: "Q"}.get(typ, "B")
        tags[t] = list(struct.unpack(e + "%d%s" % (cnt, code), raw[:sz]))
    assert tags.get(259, [1])[0] == 1, "compressed TIFF"
    w, h, c = tags[256][0], tags[257][0], tags.get(277, [1])[0]
    bps, fmt = tags[258][0], tags.get(339, [1])[0]
    dt = {(8, 1): np.uint8, (16, 1): np.uint16, (32, 3): np.float32, (16, 3): np.float16}[(bps, fmt)]
    dt = np.dtype(dt).newbyteorder(e)
    data = b"".join(b[o:o + s] for o, s in zip(tags[273], tags[279]))
    arr = np.frombuffer(data, dtype=dt, count=w * h * c).reshape(h, w, c)
    return arr.astype(dt.newbyteorder("=")), tags[262][0]


def oiio(*args):
    subprocess.run([ARGS.oiiotool, *args], check=True, capture_output=True)


def load(path, tmp):
    """Pixels of any file: TIFFs that are plain as they are, others through oiiotool."""
    if path.endswith(".tif"):
        try:
            return read_tiff(path)[0]
        except AssertionError:
            pass
    plain = os.path.join(tmp, "plain-%d.tif" % time.monotonic_ns())
    oiio("--iconfig", "oiio:UnassociatedAlpha", "1", path, "--compression", "none", "-o", plain)
    return read_tiff(plain)[0]


def save(path, arr, tmp, alpha=False, photometric=None):
    """Writes arr as path: TIFF directly, anything else through oiiotool from a TIFF."""
    if path.endswith(".tif"):
        write_tiff(path, arr, photometric, alpha)
        return
    plain = os.path.join(tmp, "src-%d.tif" % time.monotonic_ns())
    write_tiff(plain, arr, photometric, alpha)
    extra = ["-d", "half"] if path.endswith(".exr") and arr.dtype == np.float16 else []
    oiio("--iconfig", "oiio:UnassociatedAlpha", "1", plain, *extra, "-o", path)


# ---------------------------------------------------------------- images

RNG = np.random.default_rng(20261218)


def patterned(h, w, c, dtype, alpha=False):
    """A smooth picture under a strong halftone-like grid, with a ramp alpha."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    base = 0.35 + 0.3 * np.sin(x / w * 3.1) * np.cos(y / h * 2.3)
    grid = 0.12 * np.sin(2 * np.pi * x / 6.0) * np.sin(2 * np.pi * y / 6.0)
    planes = [np.clip(base + grid + 0.05 * k, 0, 1) for k in range(c)]
    if alpha:
        a = np.clip(x / (w - 1), 0, 1)
        a[:, :3] = 0.0  # fully transparent columns
        planes.append(a)
    img = np.stack(planes, axis=2)
    if dtype == np.uint8:
        return np.round(img * 255).astype(np.uint8)
    if dtype == np.uint16:
        return np.round(img * 65535).astype(np.uint16)
    return img.astype(dtype)


def host16_exact_values(n):
    """16-bit file values that the host's 0..32768 scale holds exactly, 0 and 65535 among them."""
    h = np.linspace(0, 32768, n).round().astype(np.int64)
    return ((h * 131070 + 32768) // 65536).astype(np.uint16)


def grid_energy(gray):
    """Amplitude of the 6-pixel grid's frequencies, relative to the image's mean."""
    f = np.abs(np.fft.fft2(gray - gray.mean()))
    h, w = gray.shape
    return f[h // 6, w // 6] + f[h // 6, w - w // 6] + f[h - h // 6, w // 6] + f[h - h // 6, w - w // 6]


# ---------------------------------------------------------------- running

class Case:
    def __init__(self, name):
        self.name = name
        self.tmp = tempfile.mkdtemp(prefix="quellix-e2e-")
        self.env = dict(os.environ, TMPDIR=self.tmp)
        self.env.pop("OPENBLAS_NUM_THREADS", None)  # the test's own setting, not a user's

    def p(self, name):
        return os.path.join(self.tmp, name)

    def run(self, *args, quiet=True, env=None, timeout=None, **kw):
        return subprocess.run([ARGS.quellix, *(["-q"] if quiet else []), *args], env=env or self.env,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=timeout, **kw)

    def leftovers(self, folder=None):
        folder = folder or self.tmp
        return [f for f in os.listdir(folder) if ".quellix-" in f]


CASES = []


def case(fn):
    CASES.append(fn)
    return fn


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def expect_ok(r):
    expect(r.returncode == 0, "exit %d: %s" % (r.returncode, r.stderr.strip()))


# ---------------------------------------------------------------- cases

FORMATS = [
    # name, file, dtype, colour channels, alpha
    ("png8-gray", "png", np.uint8, 1, False),
    ("png8-gray-alpha", "png", np.uint8, 1, True),
    ("png8-rgb", "png", np.uint8, 3, False),
    ("png8-rgba", "png", np.uint8, 3, True),
    ("png16-gray", "png", np.uint16, 1, False),
    ("png16-rgba", "png", np.uint16, 3, True),
    ("tif8-rgb", "tif", np.uint8, 3, False),
    ("tif8-gray-alpha", "tif", np.uint8, 1, True),
    ("tif16-gray", "tif", np.uint16, 1, False),
    ("tif16-rgb", "tif", np.uint16, 3, False),
    ("tif16-rgba", "tif", np.uint16, 3, True),
]


@case
def formats_filter_and_keep_alpha(c):
    """Each format comes back with its shape and type, alpha untouched, the grid weakened."""
    for name, ext, dtype, colours, alpha in FORMATS:
        src = patterned(96, 128, colours, dtype, alpha)
        inp, out = c.p(name + "." + ext), c.p(name + "-out." + ext)
        save(inp, src, c.tmp, alpha)
        r = c.run(inp, out)
        expect(r.returncode == 0, "%s: exit %d %s" % (name, r.returncode, r.stderr.strip()))
        got = load(out, c.tmp)
        expect(got.shape == src.shape and got.dtype == src.dtype, "%s: shape %s %s" % (name, got.shape, got.dtype))
        if alpha:
            expect(np.array_equal(got[:, :, colours:], src[:, :, colours:]), name + ": alpha changed")
        before = grid_energy(src[:, 8:, 0].astype(np.float64))
        after = grid_energy(got[:, 8:, 0].astype(np.float64))
        expect(after < 0.5 * before, "%s: grid energy %.0f -> %.0f" % (name, before, after))


@case
def untouched_16bit_pixels_round_trip(c):
    """Outside the rectangle: within one level, exact on values the host scale holds."""
    h, w = 64, 80
    arbitrary = RNG.integers(0, 65536, (h, w, 3), dtype=np.uint16)
    exact = host16_exact_values(h * w * 3).reshape(h, w, 3)
    for name, src in (("arbitrary", arbitrary), ("exact", exact)):
        for ext in ("tif", "png"):
            inp, out = c.p(name + "." + ext), c.p(name + "-out." + ext)
            save(inp, src, c.tmp)
            expect_ok(c.run("--rect", "10,10,20,20", inp, out))
            got = load(out, c.tmp).astype(np.int64)
            keep = np.ones((h, w), bool)
            keep[10:30, 10:30] = False
            diff = np.abs(got - src.astype(np.int64))[keep]
            expect(diff.max() <= 1, "%s %s: a pixel moved %d levels" % (name, ext, diff.max()))
            if name == "exact":
                expect(diff.max() == 0, "%s: representable values changed" % ext)
                expect(got.min() == 0 and got.max() == 65535, "0 and 65535 must survive")


@case
def float_documents_pass_bit_for_bit(c):
    """32-bit float TIFF and half/float EXR come back bit for bit, including awkward values."""
    vals = RNG.random((40, 50, 3), dtype=np.float32)
    vals[0, :6, 0] = [0.1, 1.0, 3.5, -0.25, 1e-40, 0.0]
    rgba = np.concatenate([vals, RNG.random((40, 50, 1), dtype=np.float32)], axis=2)
    rgba[5, 5, 3] = 0.0
    for name, src, ext in (("gray32", vals[:, :, :1].copy(), "tif"), ("rgb32", vals, "tif"),
                           ("rgba32", rgba, "tif"), ("rgb32", vals, "exr"),
                           ("rgbh", vals.astype(np.float16), "exr")):
        inp, out = c.p(name + "." + ext), c.p(name + "-out." + ext)
        save(inp, src, c.tmp, alpha=src.shape[2] == 4)
        expect_ok(c.run("--allow-unfiltered", inp, out))
        a, b = load(inp, c.tmp), load(out, c.tmp)
        expect(a.dtype == b.dtype and a.tobytes() == b.tobytes(), "%s.%s: not bit for bit" % (name, ext))


@case
def lab_tiff(c):
    """Lab TIFF stays Lab; the selection's outside comes back exactly; the grid weakens inside."""
    for dtype, signed in ((np.uint8, np.int8), (np.uint16, np.int16)):
        src = patterned(96, 96, 3, dtype)
        # CIELab stores a and b as signed numbers: small ones around neutral here.
        ab = (src[:, :, 1:].astype(np.int64) - int(src[:, :, 1:].mean())) // 4
        src[:, :, 1:] = ab.astype(signed).view(dtype)
        inp, out, part = c.p("lab.tif"), c.p("lab-out.tif"), c.p("lab-part.tif")
        write_tiff(inp, src, photometric=8)
        expect_ok(c.run(inp, out))
        got, photometric = read_tiff(out)
        expect(photometric == 8, "photometric %d, not CIELab" % photometric)
        expect(grid_energy(got[:, :, 0].astype(float)) < 0.5 * grid_energy(src[:, :, 0].astype(float)),
               "%s: grid not weakened in L" % dtype.__name__)
        expect_ok(c.run("--rect", "0,0,96,64", inp, part))
        got, photometric = read_tiff(part)
        expect(photometric == 8, "photometric %d, not CIELab" % photometric)
        expect(np.array_equal(got[64:], src[64:]), "%s: outside the rectangle changed" % dtype.__name__)
        expect(not np.array_equal(got[:64], src[:64]), "%s: the rectangle was not filtered" % dtype.__name__)


@case
def cmyk_tiff(c):
    """16-bit CMYK is taken and passes through when allowed; 8-bit CMYK is refused by the property list."""
    src16 = host16_exact_values(40 * 30 * 4).reshape(40, 30, 4)
    inp, out = c.p("cmyk16.tif"), c.p("cmyk16-out.tif")
    write_tiff(inp, src16, photometric=5)
    expect_ok(c.run("--allow-unfiltered", inp, out))
    got, photometric = read_tiff(out)
    expect(photometric == 5 and np.array_equal(got, src16), "16-bit CMYK changed")
    inp8 = c.p("cmyk8.tif")
    write_tiff(inp8, RNG.integers(0, 256, (20, 20, 4), dtype=np.uint8), photometric=5)
    r = c.run(inp8, c.p("cmyk8-out.tif"))
    expect(r.returncode == 5 and "8-bit CMYK" in r.stderr, "8-bit CMYK: %d %s" % (r.returncode, r.stderr))
    expect(not os.path.exists(c.p("cmyk8-out.tif")), "refused document written")


@case
def selection_mask(c):
    """Pixels whose mask value is 127 or less come back unchanged; 128 and above are filtered."""
    src = patterned(96, 96, 3, np.uint8)
    mask = np.zeros((96, 96), np.uint8)
    mask[20:70, 10:80] = 200
    mask[40:50, 30:40] = 127
    mask[0, 0] = 128
    inp, m, out = c.p("in.png"), c.p("mask.png"), c.p("out.png")
    save(inp, src, c.tmp)
    save(m, mask, c.tmp)
    expect_ok(c.run("--selection", m, inp, out))
    got = load(out, c.tmp)
    outside = mask <= 127
    expect(np.array_equal(got[outside], src[outside]), "pixels outside the selection changed")
    expect(not np.array_equal(got[~outside], src[~outside]), "nothing inside the selection changed")
    r = c.run("--selection", m, "--acceptance", "60", c.p("in.png"), c.p("o2.png"))
    expect_ok(r)
    wrong = c.p("small.png")
    save(wrong, mask[:10, :10].copy(), c.tmp)
    r = c.run("--selection", wrong, inp, c.p("o3.png"))
    expect(r.returncode == 2 and "10 x 10" in r.stderr, "mask size: %d %s" % (r.returncode, r.stderr))
    empty = c.p("empty.png")
    save(empty, np.full((96, 96), 127, np.uint8), c.tmp)
    expect_ok(c.run("--selection", empty, inp, c.p("o4.png")))
    expect(np.array_equal(load(c.p("o4.png"), c.tmp), src), "an empty selection changed the image")


@case
def parameters_record_and_play(c):
    src = patterned(64, 64, 1, np.uint8)
    inp = c.p("in.png")
    save(inp, src, c.tmp)
    rec = c.p("rec.json")
    expect_ok(c.run("--acceptance", "75", "--notch-radius", "3.5", "--protection", "16", "--record", rec, inp,
                    c.p("a.png")))
    j = json.load(open(rec))
    expect(j["eventId"] == "qxKn", "event id")
    expect(j["parameters"] == {"Threshold": 75, "Notch Radius": 3.5, "Low Frequency Cutoff": 16.0},
           "recorded %s" % j["parameters"])
    expect_ok(c.run("--play", rec, inp, c.p("b.png")))
    expect(np.array_equal(load(c.p("a.png"), c.tmp), load(c.p("b.png"), c.tmp)), "replay differs")
    for args, word in ((["--acceptance", "101"], "between 0 and 100"), (["--acceptance", "-1"], "between"),
                       (["--notch-radius", "0.5"], "between 1 and 16"), (["--protection", "129"], "128"),
                       (["--acceptance", "2.5"], "acceptance"), (["--rect", "1,2,0,5"], "--rect"),
                       (["--rect", "60,60,10,10"], "outside"), (["--bogus"], "bogus"), ([], "")):
        r = c.run(*args, inp, c.p("x.png")) if args else c.run(inp)
        expect(r.returncode == 2 and word in r.stderr, "%s: exit %d %s" % (args, r.returncode, r.stderr))
        expect(len(r.stderr.strip().splitlines()) == 1, "%s: message of one line" % args)
    bad = c.p("bad.json")
    open(bad, "w").write('{"parameters": {"Threshold": "high"}}')
    r = c.run("--play", bad, inp, c.p("x.png"))
    expect(r.returncode == 2, "bad record accepted")
    expect(not os.path.exists(c.p("x.png")), "output written after bad arguments")


@case
def played_values_are_kept_when_others_are_left_out(c):
    """A --play file that leaves a value out, or holds one out of range, keeps the values it
    does hold; each default filled in is said, also under --quiet."""
    inp = c.p("in.png")
    save(inp, patterned(64, 64, 3, np.uint8), c.tmp)
    expect_ok(c.run(inp, c.p("default.png")))
    cases = [  # played parameters, options given, the same run by options, words of the warning
        ({"Threshold": 5}, [], ["--acceptance", "5"], ["Low Frequency Cutoff", "Notch Radius", "default"]),
        ({"Threshold": 5, "Notch Radius": 2.5}, [], ["--acceptance", "5", "--notch-radius", "2.5"],
         ["Low Frequency Cutoff\"; its default 8"]),
        ({"Threshold": 5, "Low Frequency Cutoff": 200}, [], ["--acceptance", "5"], ["between 1 and 128, not 200"]),
        ({"Threshold": 5}, ["--protection", "16"], ["--acceptance", "5", "--protection", "16"], ["Notch Radius"]),
    ]
    for i, (played, given, same, words) in enumerate(cases):
        rec, got, ref = c.p("p%d.json" % i), c.p("got%d.png" % i), c.p("ref%d.png" % i)
        with open(rec, "w") as f:
            json.dump({"eventId": "qxKn", "parameters": played}, f)
        r = c.run("--play", rec, *given, inp, got)
        expect_ok(r)
        expect_ok(c.run(*same, inp, ref))
        a, b = load(got, c.tmp), load(ref, c.tmp)
        expect(np.array_equal(a, b), "%s %s: not the run %s" % (played, given, same))
        expect(not np.array_equal(b, load(c.p("default.png"), c.tmp)), "%s: no different from the defaults" % same)
        for w in words:
            expect(w in r.stderr, "%s %s: %r not said: %s" % (played, given, w, r.stderr))
        if given:
            expect("Low Frequency Cutoff" not in r.stderr, "an option given is said to be a default: " + r.stderr)


@case
def play_refuses_deep_nesting(c):
    """A --play file nested far deeper than a recording is refused with a message, wherever
    the nesting is; one just within the bound is read as usual."""
    inp = c.p("in.png")
    save(inp, patterned(32, 32, 1, np.uint8), c.tmp)
    deep = 150000  # a file within the reader's 1 MB
    for label, text, code in (
            ("event id", '{"eventId": %s%s, "parameters": {}}' % ("[" * deep, "]" * deep), 2),
            ("parameter", '{"parameters": {"Threshold": %s1%s}}' % ("[" * deep, "]" * deep), 2),
            ("object", '{"parameters": {"Threshold": 50}, "x": %s1%s}' % ('{"a":' * deep, "}" * deep), 2),
            ("within the bound", '{"parameters": {"Threshold": 50, "Low Frequency Cutoff": 8}, "x": %s1%s}'
             % ("[" * 30, "]" * 30), 0)):
        play = c.p("play.json")
        with open(play, "w") as f:
            f.write(text)
        out = c.p("out.png")
        r = c.run("--play", play, inp, out)
        expect(r.returncode == code, "%s: exit %d %s" % (label, r.returncode, r.stderr[-300:]))
        if code:
            expect("levels deep" in r.stderr and len(r.stderr.strip().splitlines()) == 1,
                   "%s: %s" % (label, r.stderr[-300:]))
            expect(not os.path.exists(out), "%s: output written" % label)
        elif os.path.exists(out):
            os.unlink(out)


@case
def bad_inputs(c):
    r = c.run(c.p("missing.png"), c.p("o.png"))
    expect(r.returncode == 4 and "missing.png" in r.stderr, "missing: %d %s" % (r.returncode, r.stderr))
    corrupt = c.p("corrupt.png")
    save(corrupt, patterned(32, 32, 3, np.uint8), c.tmp)
    data = open(corrupt, "rb").read()
    open(corrupt, "wb").write(data[:60] + bytes(len(data) - 60))
    r = c.run(corrupt, c.p("o.png"))
    expect(r.returncode == 4, "corrupt: %d %s" % (r.returncode, r.stderr))
    wide = c.p("wide.png")
    save(wide, np.full((10, 16001), 90, np.uint8), c.tmp)
    r = c.run(wide, c.p("wide-out.png"))
    expect(r.returncode == 10 and "-128" in r.stderr and "limited to 16000x16000" in r.stderr,
           "16001 x 10: %d %s" % (r.returncode, r.stderr))
    expect(not os.path.exists(c.p("wide-out.png")), "output written for a refused run")
    txt = c.p("notes.txt")
    open(txt, "w").write("not an image\n")
    r = c.run(txt, c.p("o.png"))
    expect(r.returncode == 4, "text file: %d" % r.returncode)
    r = c.run("--module", txt, c.p("wide.png"), c.p("o.png"))
    expect(r.returncode == 3, "bad module: %d %s" % (r.returncode, r.stderr))
    for o in ("o.png", "wide-out.png"):
        expect(not os.path.exists(c.p(o)), o + " written")
    expect(not c.leftovers(), "temporary files left: %s" % c.leftovers())


@case
def info_lists_resources(c):
    r = c.run("--info")
    expect_ok(r)
    for word in ("Quellix...", "Brevix - 5. Noise Removal", "PluginMain", "qxKn", "Threshold", "epsT",
                 "Notch Radius", "1 .. 16", "Low Frequency Cutoff", "1 .. 128", "Lab", "4.0"):
        expect(word in r.stdout, "--info lacks " + word)
    r = subprocess.run([ARGS.quellix, "--help"], capture_output=True, text=True)
    expect(r.returncode == 0 and "Example" in r.stdout and "130" in r.stdout, "--help")


@case
def batch_and_workers(c):
    names = []
    for i in range(5):
        names.append(c.p("page%d.png" % i))
        save(names[-1], patterned(48 + 8 * i, 64, 3, np.uint8), c.tmp)
    for jobs in ("1", "3"):
        outdir = c.p("out" + jobs)
        if jobs == "1":
            os.mkdir(outdir)
        else:
            outdir = c.p(os.path.join("not-yet", "out" + jobs))  # made by quellix
        expect_ok(c.run("-j", jobs, *names, "--output-dir", outdir))
        for n in names:
            o = os.path.join(outdir, os.path.basename(n))
            expect(os.path.exists(o), "missing " + o)
        if jobs == "3":
            for n in names:
                a = load(os.path.join(c.p("out1"), os.path.basename(n)), c.tmp)
                b = load(os.path.join(outdir, os.path.basename(n)), c.tmp)
                expect(np.array_equal(a, b), "workers differ from one process")
    outdir = c.p("mixed")
    os.mkdir(outdir)
    r = c.run(names[0], c.p("nothing.png"), names[1], "--output-dir", outdir)
    expect(r.returncode == 4, "batch with a missing input: %d" % r.returncode)
    expect(sorted(os.listdir(outdir)) == ["page0.png", "page1.png"], "batch outputs %s" % os.listdir(outdir))


@case
def same_result_as_the_direct_call(c):
    """8-bit images: the host path gives the direct-call interface's result bit for bit."""
    direct = os.path.join(os.path.dirname(ARGS.quellix), "quellix-direct")
    sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "sample",
                          "coffee-halftone.png")
    expect(os.path.exists(direct), "no quellix-direct beside quellix")
    gray = c.p("gray.png")
    save(gray, patterned(120, 90, 1, np.uint8), c.tmp)
    for inp, args in ((sample, []), (gray, ["--acceptance", "85", "--notch-radius", "3", "--protection", "20"])):
        a, b = c.p("host.png"), c.p("direct.png")
        expect_ok(c.run(*args, inp, a))
        r = subprocess.run([direct, *args, inp, b], env=c.env, capture_output=True, text=True)
        expect(r.returncode == 0, "quellix-direct: %s" % r.stderr)
        expect(np.array_equal(load(a, c.tmp), load(b, c.tmp)), os.path.basename(inp) + ": results differ")


@case
def thread_counts_give_the_same_file(c):
    """--threads 1, 3 and the default (all cores), sequential and with -j: the same pixels."""
    gray, rgb16 = c.p("g.png"), c.p("c.tif")
    save(gray, patterned(131, 97, 1, np.uint8), c.tmp)
    save(rgb16, patterned(90, 150, 3, np.uint16), c.tmp)
    for inp in (gray, rgb16):
        ref = c.p("ref" + os.path.splitext(inp)[1])
        expect_ok(c.run("--threads", "1", inp, ref))
        for args in (["--threads", "3"], ["--threads", "0"], []):
            out = c.p("t" + os.path.splitext(inp)[1])
            expect_ok(c.run(*args, inp, out))
            expect(np.array_equal(load(out, c.tmp), load(ref, c.tmp)),
                   "%s with %s differs from one thread" % (os.path.basename(inp), args or "the default"))
    outdir = c.p("j2")
    expect_ok(c.run("-j", "2", gray, rgb16, "--output-dir", outdir))
    for inp in (gray, rgb16):
        expect_ok(c.run("--threads", "1", inp, c.p("one" + os.path.splitext(inp)[1])))
        expect(np.array_equal(load(os.path.join(outdir, os.path.basename(inp)), c.tmp),
                              load(c.p("one" + os.path.splitext(inp)[1]), c.tmp)),
               "-j 2 differs from one thread for " + os.path.basename(inp))
    r = c.run("--threads", "-2", gray, c.p("x.png"))
    expect(r.returncode == 2, "--threads -2: %d" % r.returncode)


@case
def interrupt_leaves_no_output(c):
    """Ctrl-C once the transforms report progress: exit 130, no output, no temporary file."""
    big = c.p("big.tif")
    write_tiff(big, np.tile(patterned(64, 64, 1, np.uint8), (100, 100, 1)))
    out = c.p("big-out.tif")
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TMPDIR"] = c.tmp
        os.execv(ARGS.quellix, [ARGS.quellix, big, out])
    seen = b""
    deadline = time.monotonic() + 600
    while b"%" not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 1.0)
        if ready:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    os.kill(pid, signal.SIGINT)
    while True:
        try:
            if not os.read(fd, 4096):
                break
        except OSError:
            break
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    expect(b"%" in seen, "no progress bar on the terminal")
    expect(code == 130, "exit %d after Ctrl-C" % code)
    expect(not os.path.exists(out), "output written after Ctrl-C")
    expect(not c.leftovers(), "temporary files left: %s" % c.leftovers())


PLAIN_LINE = re.compile(r"^quellix: (\S+): (\d+)% (analysis|filtering|done)$")


def read_terminal(argv, env):
    """All a run writes to the terminal it is given, until it ends; and its exit status."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(argv[0], argv, env)
    seen = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    _, status = os.waitpid(pid, 0)
    return seen.decode(errors="replace"), os.waitstatus_to_exitcode(status)


@case
def progress_off_a_terminal_and_quiet(c):
    """Off a terminal each run says each tenth it passes, with its phase, one whole line each,
    also from -j workers; a terminal gets the bar. --progress none and -q print nothing, and -q
    leaves out the tuning sheet's summary line too: only errors remain."""
    inputs = []
    for name, colours in (("gray.png", 1), ("rgb.png", 3)):
        inputs.append(c.p(name))
        save(inputs[-1], patterned(96, 128, colours, np.uint8), c.tmp)
    outdir = c.p("outs")
    runs = [("one at a time", ["-j", "1"]), ("two workers", ["-j", "2"])]
    for what, jobs in runs:
        r = c.run(*jobs, *inputs, "--output-dir", outdir, quiet=False)
        expect_ok(r)
        lines = r.stderr.splitlines()
        expect(all(PLAIN_LINE.match(l) for l in lines), "%s: not plain progress: %r" % (what, r.stderr))
        for inp in inputs:
            name = os.path.basename(inp)
            said = [PLAIN_LINE.match(l).groups()[1:] for l in lines if PLAIN_LINE.match(l).group(1) == name]
            expect([int(p) for p, _ in said] == list(range(10, 101, 10)), "%s, %s: %r" % (what, name, said))
            phases = [ph for _, ph in said]
            expect(phases[0] == "analysis" and "filtering" in phases and phases[-1] == "done"
                   and phases == sorted(phases, key=["analysis", "filtering", "done"].index),
                   "%s, %s: phases %r" % (what, name, phases))
    for args in (["--progress", "none"], ["-q"], ["-q", "--progress", "plain"]):
        r = c.run(*args, inputs[0], c.p("o.png"), quiet=False)
        expect_ok(r)
        expect(r.stderr == "", "%s: %r" % (args, r.stderr))
    # As bytes: text mode would read each carriage return as a new line.
    r = subprocess.run([ARGS.quellix, "--progress", "bar", inputs[0], c.p("o.png")], env=c.env,
                       capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    expect(r.returncode == 0 and r.stderr.startswith(b"\r") and r.stderr.endswith(b"100% done     \n")
           and r.stderr.count(b"\n") == 1, "--progress bar: %r" % r.stderr)
    seen, code = read_terminal([ARGS.quellix, inputs[0], c.p("o.png")], c.env)
    expect(code == 0 and "\r" in seen and "[#" in seen and "% analysis\r\n" not in seen, "terminal: %r" % seen)
    r = c.run("--progress", "dots", inputs[0], c.p("o.png"), quiet=False)
    expect(r.returncode == 2 and "--progress" in r.stderr, "--progress dots: %d %r" % (r.returncode, r.stderr))

    sheet = ["--tuning-sheet", c.p("sheet.png"), "--vary", "acceptance=40,60", inputs[0]]
    r = c.run(*sheet, quiet=False)
    expect_ok(r)
    expect(r.stdout.startswith(c.p("sheet.png") + ": 2 rows"), "sheet summary: %r" % r.stdout)
    expect(r.stderr.splitlines() == ["quellix: tuning sheet: run 1 of 2", "quellix: tuning sheet: run 2 of 2"],
           "sheet progress: %r" % r.stderr)
    r = c.run(*sheet, quiet=True)
    expect_ok(r)
    expect(r.stdout == "" and r.stderr == "", "sheet under -q: %r %r" % (r.stdout, r.stderr))


def write_preferences(folder, acceptance, notch, protection):
    """The module's preferences file with these last accepted values."""
    block = bytearray(4096 + 48 * 1024)
    struct.pack_into("<3f", block, 1176, acceptance, notch, protection)
    with open(os.path.join(folder, "Plug-In Preferences.xyz"), "wb") as f:
        f.write(block)


@case
def same_command_same_result(c):
    """Without parameter options every run filters with 60, 6, 8: whatever ran before in the
    process, whatever the preferences file holds, with or without workers."""
    names = []
    for i in range(4):
        names.append(c.p("p%d.png" % i))
        save(names[-1], patterned(64 + 8 * i, 64, 1, np.uint8), c.tmp)
    ref = c.p("ref")
    os.mkdir(ref)
    for n in names:
        expect_ok(c.run("--acceptance", "60", "--notch-radius", "6", "--protection", "8", n,
                        os.path.join(ref, os.path.basename(n))))
    write_preferences(c.tmp, 97.0, 2.0, 40.0)
    for label, args in (("sequential", []), ("two workers", ["-j", "2"])):
        out = c.p("out-" + args[-1] if args else "out-seq")
        expect_ok(c.run(*args, *names, "--output-dir", out))
        for n in names:
            b = os.path.basename(n)
            expect(np.array_equal(load(os.path.join(out, b), c.tmp), load(os.path.join(ref, b), c.tmp)),
                   "%s: %s not filtered with the defaults" % (label, b))
    # A record of zeros (as earlier modules wrote for a default run) is filtered with the
    # defaults.
    zeros = c.p("zeros.json")
    json.dump({"eventId": "qxKn", "parameters": {"Threshold": 0, "Notch Radius": 0.0,
                                                 "Low Frequency Cutoff": 0.0}}, open(zeros, "w"))
    out = c.p("out-play")
    expect_ok(c.run("--play", zeros, *names, "--output-dir", out))
    for n in names:
        b = os.path.basename(n)
        expect(np.array_equal(load(os.path.join(out, b), c.tmp), load(os.path.join(ref, b), c.tmp)),
               "replayed zeros: %s not filtered with the defaults" % b)


@case
def record_refusals(c):
    """--record never replaces an input, an output or something that is no file, and is not
    written when the module recorded nothing."""
    src = patterned(48, 48, 1, np.uint8)
    inp, out = c.p("in.png"), c.p("out.png")
    save(inp, src, c.tmp)
    before = open(inp, "rb").read()
    os.symlink(inp, c.p("link-to-in.png"))
    os.mkdir(c.p("folder"))
    os.mkfifo(c.p("fifo"))
    for record, word in ((inp, "input"), (c.p("link-to-in.png"), "input"), (out, "output"),
                         (os.path.join(c.tmp, ".", "out.png"), "output"), ("/dev/null", "device"),
                         (c.p("folder"), "folder"), (c.p("fifo"), "FIFO")):
        r = c.run("--record", record, inp, out, timeout=20)
        expect(r.returncode == 2 and word in r.stderr, "--record %s: %d %s" % (record, r.returncode, r.stderr))
        expect(not os.path.exists(out), "--record %s: the run went ahead" % record)
        expect(open(inp, "rb").read() == before, "--record %s: the input changed" % record)
    expect(os.path.isdir(c.p("folder")) and stat.S_ISFIFO(os.stat(c.p("fifo")).st_mode), "a refused target changed")
    # No pixel selected: the module ends before it records anything.
    empty, rec = c.p("empty.png"), c.p("rec.json")
    save(empty, np.zeros((48, 48), np.uint8), c.tmp)
    for args in ([], ["--acceptance", "70"]):
        r = c.run(*args, "--selection", empty, "--record", rec, inp, out, quiet=False)
        expect_ok(r)
        expect(not os.path.exists(rec), "%s: a record was written for a run that recorded nothing" % args)
        expect("recorded no parameters" in r.stderr, "%s: not said: %s" % (args, r.stderr))


@case
def one_file_named_twice_is_refused(c):
    """Two roles naming one file (by path, through a link, or by where a batch puts it) are
    refused before anything runs; an input and its own output may be one file."""
    src = patterned(48, 48, 1, np.uint8)
    inp, out, sel = c.p("in.png"), c.p("out.png"), c.p("sel.png")
    save(inp, src, c.tmp)
    save(sel, np.full((48, 48), 255, np.uint8), c.tmp)
    os.symlink(inp, c.p("link.png"))
    os.mkdir(c.p("outs"))
    before, selection = open(inp, "rb").read(), open(sel, "rb").read()
    for args in (["--mask", inp, inp, out], ["--report", inp, inp, out], ["--spectrum", out, inp, out],
                 ["--report", c.p("link.png"), inp, out], ["--spectrum", c.p("s.png"), "--mask", c.p("s.png"), inp, out],
                 ["--selection", sel, "--mask", sel, inp, out], ["--record", c.p("r.json"), "--report", c.p("r.json"), inp, out],
                 ["--spectrum", c.p("outs"), "-j", "2", inp, "--output-dir", c.p("outs")],
                 ["--mask", c.p("outs"), inp, "--output-dir", c.p("outs")]):
        r = c.run(*args, timeout=30)
        expect(r.returncode == 2 and "same file" in r.stderr, "%s: %d %s" % (args, r.returncode, r.stderr))
        expect(open(inp, "rb").read() == before, "%s: the input changed" % args)
        expect(not os.path.exists(out) and not os.listdir(c.p("outs")), "%s: a run went ahead" % args)
        expect(open(sel, "rb").read() == selection, "%s: the selection changed" % args)
    expect_ok(c.run("--spectrum", c.p("spectra"), inp, "--output-dir", c.p("outs")))
    expect_ok(c.run(inp, inp))


@case
def non_regular_inputs_refused(c):
    """A FIFO, a device or a folder as input, selection or record to play: refused at once."""
    inp = c.p("in.png")
    save(inp, patterned(32, 32, 1, np.uint8), c.tmp)
    fifo = c.p("fifo.png")
    os.mkfifo(fifo)
    os.mkdir(c.p("folder.png"))
    for args, word in (([fifo, c.p("o.png")], "FIFO"), (["/dev/zero", c.p("o.png")], "device"),
                       ([c.p("folder.png"), c.p("o.png")], "folder"),
                       ([inp, fifo, "--output-dir", c.p("outs")], "FIFO"),
                       (["--play", fifo, inp, c.p("o.png")], "FIFO"),
                       (["--selection", fifo, inp, c.p("o.png")], "FIFO"),
                       (["--selection", "/dev/zero", inp, c.p("o.png")], "device"),
                       (["--play", c.p("folder.png"), inp, c.p("o.png")], "folder")):
        try:
            r = c.run(*args, timeout=20)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s: hangs" % args)
        expect(r.returncode == 4 and word in r.stderr, "%s: %d %s" % (args, r.returncode, r.stderr))
        expect(not os.path.exists(c.p("o.png")), "%s: output written" % args)
        expect(not os.path.exists(c.p("outs")) or not os.listdir(c.p("outs")), "%s: a run started" % args)


def started_run(c, args, watch):
    """Starts quellix in its own session and waits until `watch()` says a run is under way."""
    p = subprocess.Popen([ARGS.quellix, "-q", *args], env=c.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + 120
    while not watch() and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    return p


def finish(p):
    try:
        _, err = p.communicate(timeout=120)
    finally:
        try:
            os.killpg(p.pid, signal.SIGKILL)  # no worker outlives the case
        except ProcessLookupError:
            pass
    return p.returncode, err


@case
def ending_signals(c):
    """SIGTERM, SIGHUP and SIGQUIT end a run as Ctrl-C does: the run is cancelled, nothing is
    written, the status is 128 + the signal; a -j parent passes the signal to its workers."""
    big = c.p("big.tif")
    write_tiff(big, np.tile(patterned(64, 64, 1, np.uint8), (100, 100, 1)))
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        out = c.p("big-out.tif")
        # On a terminal the progress bar shows when the module's transforms are under way.
        pid, fd = pty.fork()
        if pid == 0:
            os.environ["TMPDIR"] = c.tmp
            os.execv(ARGS.quellix, [ARGS.quellix, big, out])
        seen = b""
        deadline = time.monotonic() + 120
        while b"%" not in seen and time.monotonic() < deadline:
            if select.select([fd], [], [], 1.0)[0]:
                try:
                    seen += os.read(fd, 4096)
                except OSError:
                    break
        os.kill(pid, sig)
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
        os.close(fd)
        err = seen.decode(errors="replace")
        expect(code == 128 + sig, "%s: exit %d %s" % (sig.name, code, err.strip()[-200:]))
        expect(sig.name in err and "no output written" in err, "%s: message %s" % (sig.name, err.strip()[-200:]))
        expect(not os.path.exists(out) and not c.leftovers(), "%s: output or temporary left" % sig.name)
    # -j: a small first input is written; the signal comes while the others run.
    small = c.p("a-small.png")
    save(small, patterned(32, 32, 1, np.uint8), c.tmp)
    inputs = [small]
    for i in range(3):
        inputs.append(c.p("big%d.tif" % i))
        shutil.copy(big, inputs[-1])
    # To the parent alone, or to the whole group as a terminal's Ctrl-C: the workers then get
    # it twice (directly and passed on), and it still counts once: each cancels its run and says so.
    for sig, group in ((signal.SIGTERM, False), (signal.SIGINT, False), (signal.SIGINT, True)):
        outdir = c.p("outs-%s-%d" % (sig.name, group))
        os.mkdir(outdir)
        first = os.path.join(outdir, "a-small.png")
        p = started_run(c, ["-j", "2", *inputs, "--output-dir", outdir], lambda: os.path.exists(first))
        time.sleep(0.3)
        if group:
            os.killpg(p.pid, sig)
        else:
            p.send_signal(sig)
        code, err = finish(p)
        workers_said = [l for l in err.splitlines() if sig.name in l and l.endswith("no output written")]
        expect(len(workers_said) == 2, "-j %s: the workers did not both cancel: %s" % (sig.name, err.strip()))
        time.sleep(0.5)  # a worker that went on would write now
        expect(code == 128 + sig, "-j %s: exit %d %s" % (sig.name, code, err.strip()))
        expect(sorted(os.listdir(outdir)) == ["a-small.png"], "-j %s: outputs %s" % (sig.name, os.listdir(outdir)))
        last = err.strip().splitlines()[-1] if err.strip() else ""
        expect("1 of 4 outputs written: " + first in last and "not written" in last and "big2.tif" in last,
               "-j %s: message %s" % (sig.name, err.strip()))


@case
def messages_name_the_cause(c):
    """Each refusal names its own cause, briefly and without raw control characters; a worker
    ended by a signal lists the outputs it left unwritten."""
    direct = os.path.join(os.path.dirname(ARGS.quellix), "quellix-direct")
    gray = c.p("gray.png")
    save(gray, patterned(32, 32, 1, np.uint8), c.tmp)
    wide = c.p("wide.png")
    save(wide, patterned(10, 16001, 1, np.uint8), c.tmp)
    float_tif, cmyk_tif = c.p("float.tif"), c.p("cmyk.tif")
    write_tiff(float_tif, RNG.random((24, 24), dtype=np.float32))
    write_tiff(cmyk_tif, RNG.integers(0, 65536, (24, 24, 4), dtype=np.uint16), photometric=5)
    play = c.p("escape.json")
    with open(play, "w") as f:
        f.write('{"parameters": {"\\u001b[2Jx": 1}}')
    broken = c.p("broken.json")  # the parser quotes what it last read: a DEL and a byte of no UTF-8
    with open(broken, "wb") as f:
        f.write(b'{"parameters": {"x\x7f\xff": 1}}')
    sheet = ["--tuning-sheet", c.p("sheet.png"), "--vary", "acceptance=40,60"]
    # program, arguments, status, words that must be said, words that must not
    table = [
        (direct, ["--threads", "-1", gray, c.p("o.png")], 2, ["0 (all cores) or more"], ["000000"]),
        (ARGS.quellix, ["--threads", "-1", gray, c.p("o.png")], 2, ["0 (all cores) or more"], []),
        (ARGS.quellix, [*sheet, float_tif], 5, ["tuning sheet"], []),
        (ARGS.quellix, [*sheet, cmyk_tif], 5, ["tuning sheet"], []),
        (ARGS.quellix, ["--play", play, gray, c.p("o.png")], 2, ["\\u001b"], ["\x1b"]),
        (ARGS.quellix, ["--play", broken, gray, c.p("o.png")], 2, ["\\x7f", "\\xff"], ["\x7f", "\ufffd"]),
        (ARGS.quellix, [wide, c.p("o.png")], 10, ["size limit"], ["dialog"]),
    ]
    for prog, args, status, said, unsaid in table:
        r = subprocess.run([prog, *args], env=c.env, capture_output=True, text=True, errors="replace",
                           stdin=subprocess.DEVNULL, timeout=60)
        what = "%s %s: exit %d %r" % (os.path.basename(prog), args, r.returncode, r.stderr)
        expect(r.returncode == status, what)
        expect(all(w in r.stderr for w in said) and not any(w in r.stderr for w in unsaid), what)
        expect(len(r.stderr) < 400, what)
    # -j 2: once the small first input is written, one worker is killed outright.
    big = c.p("big.tif")
    write_tiff(big, np.tile(patterned(64, 64, 1, np.uint8), (60, 60, 1)))
    inputs = [gray] + [c.p("big%d.tif" % i) for i in range(3)]
    for name in inputs[1:]:
        shutil.copy(big, name)
    outdir = c.p("outs")
    os.mkdir(outdir)
    p = started_run(c, ["-j", "2", *inputs, "--output-dir", outdir],
                    lambda: os.path.exists(os.path.join(outdir, "gray.png")))
    with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
        workers = [int(w) for w in f.read().split()]
    expect(len(workers) == 2, "workers: %s" % workers)
    os.kill(workers[0], signal.SIGKILL)
    code, err = finish(p)
    said = [l for l in err.splitlines() if "worker process was ended by SIGKILL" in l]
    expect(code != 0 and len(said) == 1, "exit %d %s" % (code, err))
    listed = said[0].partition("not written: ")[2].split(", ")
    expect(listed and all(os.path.dirname(o) == outdir and not os.path.exists(o) for o in listed),
           "message %s (outputs %s)" % (said[0], os.listdir(outdir)))


@case
def messages_say_what_happened(c):
    """8-bit CMYK is refused in words; a document passed through unchanged is said to be;
    --dialog without a display has its own status; -j gives the first failed input's status."""
    cmyk8 = c.p("cmyk8.tif")
    write_tiff(cmyk8, RNG.integers(0, 256, (20, 20, 4), dtype=np.uint8), photometric=5)
    r = c.run(cmyk8, c.p("o.tif"))
    expect(r.returncode == 5 and "8-bit CMYK" in r.stderr and "takes" in r.stderr, "cmyk8: %s" % r.stderr)
    expect("PSHOP" not in r.stderr and "||" not in r.stderr, "cmyk8: raw condition shown: %s" % r.stderr)
    cmyk16, gray32 = c.p("cmyk16.tif"), c.p("gray32.tif")
    write_tiff(cmyk16, host16_exact_values(20 * 20 * 4).reshape(20, 20, 4), photometric=5)
    write_tiff(gray32, RNG.random((20, 20), dtype=np.float32))
    # 7501 wide: over the side limit of what is filtered, which a pass-through does not reach.
    wide16 = c.p("wide16.tif")
    write_tiff(wide16, host16_exact_values(10 * 7501 * 4).reshape(10, 7501, 4), photometric=5)
    for inp, word in ((cmyk16, "16-bit CMYK"), (gray32, "32-bit"), (wide16, "16-bit CMYK")):
        passed = c.p("pass.tif")
        for extra in ([], ["--rect", "0,0,5,5"]):
            r = c.run(*extra, inp, passed, quiet=False)
            expect(r.returncode == 9 and word in r.stderr and "--allow-unfiltered" in r.stderr,
                   "%s %s: %d %s" % (word, extra, r.returncode, r.stderr))
            expect(not os.path.exists(passed), "%s: the unfiltered copy was written" % word)
        # Allowed, it is a warning even under --quiet, and the pixels come back as they were.
        r = c.run("--allow-unfiltered", inp, passed)
        expect_ok(r)
        expect("warning: nothing was filtered" in r.stderr and word in r.stderr, "%s: %s" % (word, r.stderr))
        expect(np.array_equal(read_tiff(passed)[0], read_tiff(inp)[0]), "%s: pixels changed" % word)
        os.unlink(passed)
    inp = c.p("in.png")
    save(inp, patterned(32, 32, 1, np.uint8), c.tmp)
    r = c.run(inp, c.p("o.png"))
    expect_ok(r)
    bare = {k: v for k, v in c.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    for extra in ({}, {"QT_QPA_PLATFORM": "xcb"}, {"QT_QPA_PLATFORM": "linuxfb"}):
        r = c.run("--dialog", inp, c.p("d.png"), env=dict(bare, **extra), timeout=30)
        expect(r.returncode == 7 and "display" in r.stderr, "%s: %d %s" % (extra, r.returncode, r.stderr))
        expect(not os.path.exists(c.p("d.png")), "no-display run wrote its output")
    help_text = subprocess.run([ARGS.quellix, "--help"], capture_output=True, text=True).stdout
    expect("  7 " in help_text and "display" in help_text, "--help lacks the no-display status")
    # Input order: cmyk8 (5) fails before missing (4), though its worker finishes later.
    outdir = c.p("outs")
    r = c.run("-j", "2", inp, cmyk8, c.p("missing.png"), "--output-dir", outdir)
    expect(r.returncode == 5, "-j: status %d, not that of the first failed input" % r.returncode)
    expect(os.listdir(outdir) == ["in.png"], "-j outputs %s" % os.listdir(outdir))


class XServer:
    """A private Xvfb with XTest, to press keys in the module's dialog; None when unavailable."""

    class Attributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                    ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                    ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                    ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                    ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                    ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                    ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                    ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

    @classmethod
    def start(cls):
        xvfb = shutil.which("Xvfb")
        try:
            x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
        except OSError:
            return None
        if not xvfb:
            return None
        r, w = os.pipe()
        proc = subprocess.Popen([xvfb, "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while select.select([r], [], [], 30)[0]:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
            if number.endswith(b"\n"):
                break
        os.close(r)
        if not number.strip():
            proc.kill()
            return None
        return cls(proc, ":" + number.decode().strip(), x11, xtst)

    def __init__(self, proc, name, x11, xtst):
        self.proc, self.name, self.x11, self.xtst = proc, name, x11, xtst
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(self.Attributes)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = x11.XOpenDisplay(name.encode())

    def dialog_shown(self):
        """True once a large window is mapped (the dialog, not a tooltip)."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.x11.XQueryTree(self.display, self.x11.XDefaultRootWindow(self.display), ctypes.byref(root),
                            ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n))
        shown = False
        for i in range(n.value):
            a = self.Attributes()
            if self.x11.XGetWindowAttributes(self.display, children[i], ctypes.byref(a)):
                shown = shown or (a.map_state == 2 and a.width > 300 and a.height > 200)
        if children:
            self.x11.XFree(children)
        return shown

    def press(self, key):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(key.encode()))
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)

    def stop(self):
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay(self.display)
        self.proc.kill()
        self.proc.wait()


@case
def dialog_opens_at_last_accepted_values(c):
    """--dialog without options opens at the values the preferences file holds (when they are
    in range), as an editor would; Enter accepts them, and the record shows where it opened."""
    x = XServer.start()
    if not x:
        raise unittest.SkipTest("no Xvfb with XTest")
    try:
        inp = c.p("in.png")
        save(inp, patterned(64, 64, 1, np.uint8), c.tmp)
        env = {k: v for k, v in c.env.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = x.name
        env["XDG_RUNTIME_DIR"] = c.tmp
        # Under the leak checker: what Qt and the X platform's system libraries keep until exit is theirs.
        # The image-file and Qt libraries, both opened after start-up, outgrow the threads' first
        # dynamic TLS vectors, which gcc 12's leak checker then misreads and dies on: it scans
        # without TLS, which can only report more, and what only TLS holds (the loader's vectors,
        # GLib's per-thread data) is theirs too. The loader is named by its file: without
        # libc's debug symbols its frames have no function names.
        supp = c.p("lsan.supp")
        with open(supp, "w") as f:  # the test's own private folder
            f.write("leak:libdbus-1.so\nleak:libQt6DBus.so\nleak:libQt6Core.so\nleak:libfontconfig.so\n"
                    "leak:libglib-2.0.so\nleak:ld-linux-x86-64.so.2\n")
        env["LSAN_OPTIONS"] = "use_tls=0:suppressions=" + supp
        for prefs, args, want in (((73.9, 3.5, 20.0), [], {"Threshold": 73, "Notch Radius": 3.5,
                                                             "Low Frequency Cutoff": 20.0}),
                                  ((150.0, 3.5, 20.0), [], {"Threshold": 60, "Notch Radius": 6.0,
                                                             "Low Frequency Cutoff": 8.0}),
                                  (None, [], {"Threshold": 60, "Notch Radius": 6.0, "Low Frequency Cutoff": 8.0}),
                                  ((73.9, 3.5, 20.0), ["--acceptance", "80"],
                                   {"Threshold": 80, "Notch Radius": 6.0, "Low Frequency Cutoff": 8.0})):
            pref_file = c.p("Plug-In Preferences.xyz")
            if os.path.exists(pref_file):
                os.remove(pref_file)
            if prefs:
                write_preferences(c.tmp, *prefs)
            rec, out = c.p("rec.json"), c.p("out.png")
            for f in (rec, out):
                if os.path.exists(f):
                    os.remove(f)
            p = subprocess.Popen([ARGS.quellix, "-q", "--dialog", *args, "--record", rec, inp, out], env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True)
            deadline = time.monotonic() + 60
            while not x.dialog_shown() and p.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            # Enter until it is taken: the first may come before the dialog has the keyboard.
            while p.poll() is None and time.monotonic() < deadline:
                x.press("Return")
                try:
                    p.wait(timeout=0.5)
                except subprocess.TimeoutExpired:
                    pass
            if p.poll() is None:
                p.kill()
                raise AssertionError("%s %s: the dialog did not close on Enter" % (prefs, args))
            err = p.stderr.read()
            expect(p.returncode == 0, "%s %s: exit %d %s" % (prefs, args, p.returncode, err.strip()))
            got = json.load(open(rec))["parameters"]
            expect(got == want, "%s %s: the dialog opened at %s, not %s" % (prefs, args, got, want))
    finally:
        x.stop()


@case
def a_first_ending_signal_cancels_the_dialog(c):
    """SIGTERM, SIGHUP or SIGINT while the dialog waits for its user: the first one closes it as
    Cancel, and the program ends by that signal with nothing written."""
    x = XServer.start()
    if not x:
        raise unittest.SkipTest("no Xvfb with XTest")
    direct = os.path.join(os.path.dirname(ARGS.quellix), "quellix-direct")
    try:
        inp = c.p("in.png")
        save(inp, patterned(64, 64, 1, np.uint8), c.tmp)
        env = {k: v for k, v in c.env.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=x.name, XDG_RUNTIME_DIR=c.tmp)
        supp = c.p("lsan.supp")  # what Qt's and X's libraries keep until exit is theirs
        with open(supp, "w") as f:
            f.write("leak:libdbus-1.so\nleak:libQt6DBus.so\nleak:libQt6Core.so\nleak:libfontconfig.so\n"
                    "leak:libglib-2.0.so\nleak:ld-linux-x86-64.so.2\n")
        env["LSAN_OPTIONS"] = "use_tls=0:suppressions=" + supp
        for program in (ARGS.quellix, direct):
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                out = c.p("out.png")
                p = subprocess.Popen([program, "--dialog", inp, out], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                deadline = time.monotonic() + 60
                while not x.dialog_shown() and p.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.05)
                what = "%s %s" % (os.path.basename(program), sig.name)
                if p.poll() is not None:
                    raise AssertionError("%s: ended before the dialog showed: %s" % (what, p.stderr.read()))
                open_to = threads_taking_end_signals(p.pid)  # Qt's and X's threads among them
                p.send_signal(sig)
                try:
                    p.wait(timeout=30)  # against a hang; a closed dialog ends the run at once
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
                    raise AssertionError("%s: the dialog stayed open after the first signal" % what)
                err = p.stderr.read()
                expect(p.returncode == 128 + sig, "%s: exit %d %s" % (what, p.returncode, err.strip()))
                expect(not os.path.exists(out), "%s: output written" % what)
                expect(not open_to, "%s: threads %s take the ending signals" % (what, open_to))
                while x.dialog_shown():  # gone with its process; the next one must be its own
                    time.sleep(0.05)
    finally:
        x.stop()


END_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


def threads_taking_end_signals(pid):
    """The threads of the process, other than its main one, that do not block all four ending signals."""
    open_to = []
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return []  # ended meanwhile
    for tid in tids:
        if int(tid) == pid:
            continue
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                fields = dict(l.split(":", 1) for l in f if ":" in l)
        except OSError:
            continue  # ended meanwhile
        mask = int(fields["SigBlk"], 16)
        if any(not mask >> (s.value - 1) & 1 for s in END_SIGNALS):
            open_to.append("%s (%s)" % (tid, fields["Name"].strip()))
    return open_to


@case
def signal_before_the_output_is_in_place(c):
    """Ctrl-C while a finished output waits to replace its target (the test-only pause before
    the rename): the output is not put in place, the old file stays whole, no temporary is left,
    the status is 130; the threads of the programs, the module and the libraries they load
    leave the signal to the main thread. Outputs already in place stay."""
    direct = os.path.join(os.path.dirname(ARGS.quellix), "quellix-direct")
    inp, other = c.p("in.png"), c.p("other.png")
    save(inp, patterned(256, 256, 3, np.uint8), c.tmp)
    save(other, patterned(200, 256, 1, np.uint8), c.tmp)
    old = c.p("old.png")
    sheet = ["--tuning-sheet", c.p("sheet.png"), "--vary", "acceptance=40,60"]
    # program, arguments, the temporary to wait for, outputs that must be there after, the message
    table = [
        ([ARGS.quellix, "-q", inp, c.p("out.png")], "out.png", [], "no output written"),
        ([ARGS.quellix, "-q", inp, old], "old.png", [old], "no output written"),
        ([direct, inp, c.p("out.png")], "out.png", [], "nothing written"),
        ([direct, inp, old], "old.png", [old], "nothing written"),
        ([ARGS.quellix, "-q", inp, c.p("out.png"), "--spectrum", c.p("spec.png"), "--report", c.p("r.json")],
         "spec.png", [c.p("out.png")], "out.png was written before it"),
        ([ARGS.quellix, "-q", *sheet, inp], "sheet.png", [], "no sheet written"),
        ([ARGS.quellix, "-q", "-j", "2", inp, other, "--output-dir", c.p("outs")], "", [], "no output written"),
    ]
    for argv, waited, kept, said in table:
        env = dict(c.env, QUELLIX_TEST_PAUSE_BEFORE_RENAME="120" + (":" + waited if waited else ""))
        what = "%s %s" % (os.path.basename(argv[0]), " ".join(os.path.basename(a) for a in argv[1:]))
        shutil.rmtree(c.p("outs"), ignore_errors=True)
        os.mkdir(c.p("outs"))
        for f in ("out.png", "spec.png", "r.json", "sheet.png"):
            if os.path.exists(c.p(f)):
                os.unlink(c.p(f))
        shutil.copy(other, old)
        folder = c.p("outs") if "-j" in argv else c.tmp
        mark = "." + waited + ".quellix-" if waited else ".quellix-"
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
        deadline = time.monotonic() + 120
        while (p.poll() is None and time.monotonic() < deadline
               and not any(mark in n for n in os.listdir(folder))):
            time.sleep(0.005)
        # A -j parent's workers, each with its main thread for the signals.
        try:
            with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
                workers = [int(w) for w in f.read().split()]
        except OSError:
            workers = []
        # The image library's pool starts where it is first used (for the sheet: drawing its
        # labels), with the mask of its starter; the signals it takes go on to the main thread
        # (end_signals_test). Every other thread blocks them.
        open_to = [] if "--tuning-sheet" in argv else [
            t for pid in [p.pid, *workers] for t in threads_taking_end_signals(pid)]
        p.send_signal(signal.SIGINT)
        code, err = finish(p)
        expect(code == 130, "%s: exit %d %s" % (what, code, err.strip()))
        expect(said in err, "%s: message %s" % (what, err.strip()))
        expect(not open_to, "%s: threads %s take the ending signals" % (what, open_to))
        expect(not c.leftovers() and not c.leftovers(c.p("outs")), "%s: temporary left" % what)
        with open(old, "rb") as a, open(other, "rb") as b:
            expect(a.read() == b.read(), "%s: the old output was changed" % what)
        made = [c.p(f) for f in ("out.png", "spec.png", "r.json", "sheet.png") if os.path.exists(c.p(f))]
        made += [os.path.join(c.p("outs"), f) for f in os.listdir(c.p("outs"))]
        expect(sorted(made) == sorted(k for k in kept if k != old), "%s: written %s" % (what, made))


@case
def second_signal_during_frames_leaves_no_temporary(c):
    """Two signals while quellix-direct --frames writes into a file: the second ends the run at
    once, and the module's temporary beside the output goes with it."""
    direct = os.path.join(os.path.dirname(ARGS.quellix), "quellix-direct")
    frames = c.p("frames.raw")
    with open(frames, "wb") as f:
        f.write(RNG.integers(0, 256, 1500 * 1500 * 3 * 3, dtype=np.uint8).tobytes())
    out = c.p("out.raw")
    # One thread, so that a frame outlasts the two signals on any machine.
    p = subprocess.Popen([direct, "--threads", "1", "--frames", "1500", "1500", "3", "0", "2", frames, out],
                         env=c.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, start_new_session=True)
    deadline = time.monotonic() + 120
    while p.poll() is None and time.monotonic() < deadline and not c.leftovers():
        time.sleep(0.005)
    expect(p.poll() is None, "the run ended before the signals")
    p.send_signal(signal.SIGINT)
    p.send_signal(signal.SIGTERM)
    code, err = finish(p)
    expect(code == 130, "exit %d %s" % (code, err.strip()))
    expect("nothing written" in err or "the module stopped" in err, "message %s" % err.strip())
    expect(not os.path.exists(out), "output written")
    expect(not c.leftovers(), "temporary left: %s" % c.leftovers())


@case
def memory_limits_end_with_a_message(c):
    """Under any address-space limit quellix ends with a message and a status, never a crash."""
    with open(ARGS.quellix, "rb") as f:
        if b"__asan_init" in f.read():
            raise unittest.SkipTest("a sanitizer's shadow memory needs no limit")
    inp = c.p("in.png")
    save(inp, patterned(1024, 1024, 3, np.uint8), c.tmp)
    outcomes = set()
    for mib in range(336, 721, 24):
        limit = mib << 20

        def cap(limit=limit):
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        r = c.run(inp, c.p("o.png"), preexec_fn=cap, timeout=120)
        outcomes.add(r.returncode)
        expect(r.returncode >= 0, "%d MiB: killed by signal %d" % (mib, -r.returncode))
        expect("terminate called" not in r.stderr, "%d MiB: aborted: %s" % (mib, r.stderr.strip()))
        expect(r.returncode == 0 or r.stderr.strip(), "%d MiB: exit %d without a message" % (mib, r.returncode))
    print("        (statuses under the limits: %s)" % sorted(outcomes))


@case
def scan_over_7500_pixels(c):
    """A scan wider than 7500 pixels is filtered at N = 16384 with its grid removed; under an
    address-space limit that cannot hold the run it is refused before it starts, with the
    module's message and -108, and nothing is written."""
    inp = c.p("wide.png")
    img = patterned(480, 7501, 1, np.uint8)[:, :, 0]
    save(inp, img, c.tmp)
    r = c.run(inp, c.p("out.png"), timeout=300)
    expect(r.returncode == 0, "7501 x 480: exit %d %s" % (r.returncode, r.stderr))
    out = load(c.p("out.png"), c.tmp)[:, :, 0].astype(np.float64)
    before, after = grid_energy(img.astype(np.float64)), grid_energy(out)
    expect(after < 0.1 * before, "grid energy %.4g before, %.4g after" % (before, after))
    print("        (grid energy %.4g before, %.4g after)" % (before, after))
    with open(ARGS.quellix, "rb") as f:
        if b"__asan_init" in f.read():
            return  # a sanitizer's shadow memory fits under no such limit

    def cap(limit=2 << 30):
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    r = c.run(inp, c.p("refused.png"), preexec_fn=cap, timeout=120)
    expect(r.returncode == 11 and "-108" in r.stderr and "needs about" in r.stderr,
           "under 2 GiB of address space: exit %d %s" % (r.returncode, r.stderr))
    expect(not os.path.exists(c.p("refused.png")) and not c.leftovers(), "output written for a refused run")


# ---------------------------------------------------------------- main

class EndToEnd(unittest.TestCase):
    """Every case above, each in a folder of its own (`python3 quellix_e2e.py --quellix Q
    EndToEnd.test_NAME` runs one)."""


def as_test(fn):
    def test(self):
        c = Case(fn.__name__)
        try:
            fn(c)
        finally:
            shutil.rmtree(c.tmp, ignore_errors=True)
    test.__doc__ = fn.__doc__
    return test


for fn in CASES:
    setattr(EndToEnd, "test_" + fn.__name__, as_test(fn))

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *REST], verbosity=2)
