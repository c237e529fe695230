"""The Python binding, checked against numpy's FFT and against the module run directly
through quellix-direct."""
import decimal
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
BINDING = os.path.join(ROOT, "bindings", "python")
sys.path.insert(0, BINDING)
DIRECT = os.environ.get("QUELLIX_DIRECT", os.path.join(ROOT, "build", "quellix-direct"))
QUELLIX = os.path.join(os.path.dirname(DIRECT), "quellix")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import image_files  # noqa: E402
import quellix  # noqa: E402

_tmp = None


def setUpModule():
    # The module keeps its preferences file in the temporary folder: use one of our own.
    global _tmp
    _tmp = tempfile.TemporaryDirectory(prefix="quellix-py-")
    os.environ["TMPDIR"] = _tmp.name


def tearDownModule():
    _tmp.cleanup()


def patterned(height, width, period=6.0, angle=45.0, amplitude=40.0, base=120.0):
    """A smooth ramp with a strong periodic pattern on top, and the pattern's frequency."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    a = np.deg2rad(angle)
    fx, fy = np.cos(a) / period, np.sin(a) / period
    ramp = base + 30.0 * (x / width) + 20.0 * (y / height)
    return ramp + amplitude * np.cos(2 * np.pi * (fx * x + fy * y)), (fx, fy)


def amplitude_at(plane, freq):
    """Strongest spectral amplitude near the pattern's frequency (and its mirror)."""
    h, w = plane.shape
    spec = np.abs(np.fft.fft2(plane - plane.mean()))
    best = 0.0
    for sx, sy in ((freq[0], freq[1]), (-freq[0], -freq[1])):
        cx, cy = int(round(sx * w)) % w, int(round(sy * h)) % h
        window = spec[np.ix_([(cy + d) % h for d in range(-2, 3)],
                             [(cx + d) % w for d in range(-2, 3)])]
        best = max(best, float(window.max()))
    return best


def fake(shape, dtype=np.uint8):
    """An array of any shape that owns no memory: every element is the same byte."""
    return np.lib.stride_tricks.as_strided(np.zeros(1, dtype), shape=shape,
                                           strides=(0,) * len(shape))


def to_host(v):
    """0..65535 onto the module's 0..32768 scale, as the quellix program rounds."""
    return (v.astype(np.int64) * 65536 + 65535) // 131070


def from_host(h):
    h = h.astype(np.int64)
    return np.where(h >= 32768, 65535, (h * 131070 + 32768) // 65536)


class Validation(unittest.TestCase):
    def test_bad_calls_are_refused_and_the_module_still_serves(self):
        # The module refuses every later call of the process after one request it rejects,
        # so each of these must stop in the binding, and a good call must still work after.
        good = np.zeros((8, 8), np.uint8)
        masked = np.ma.masked_array(np.zeros((8, 8), np.uint8), mask=np.eye(8, dtype=bool))
        arrays = [
            ("list of whole numbers", [[1, 2], [3, 4]], "numpy.uint8"),
            ("ragged list", [[0.5, 0.5], [0.5]], "array-like"),
            ("list of strings", [["a", "b"], ["c", "d"]], "dtype"),
            ("numpy scalar", np.uint8(3), "shape"),
            ("half", np.zeros((8, 8), np.float16), "dtype"),
            ("complex", np.zeros((8, 8), np.complex64), "dtype"),
            ("signed", np.zeros((8, 8), np.int16), "dtype"),
            ("uint32", np.zeros((8, 8), np.uint32), "dtype"),
            ("bool", np.zeros((8, 8), bool), "dtype"),
            ("object", np.array([[1, 2], [3, 4]], dtype=object), "dtype"),
            ("record", np.zeros((8, 8), [("v", np.uint16)]), "dtype"),
            ("masked", masked, "mask"),
            ("zero-d", np.array(5, np.uint8), "shape"),
            ("one-d", np.zeros(8, np.uint8), "shape"),
            ("two channels", np.zeros((8, 8, 2), np.uint8), "shape"),
            ("five channels", np.zeros((8, 8, 5), np.uint16), "shape"),
            ("four axes", np.zeros((8, 8, 3, 1), np.uint8), "shape"),
            ("float above 1", np.full((8, 8), 1.0001, np.float32), "0..1"),
            ("float below 0", np.full((8, 8, 3), -1e-9), "0..1"),
            ("float NaN", np.where(np.eye(8) > 0, np.nan, 0.5), "finite"),
            ("float inf in RGB", np.full((8, 8, 4), np.inf, np.float32), "finite"),
            ("empty", np.zeros((0, 8), np.uint8), "1..16000"),
            ("no columns", np.zeros((8, 0, 3), np.uint16), "1..16000"),
            ("too tall", np.zeros((16001, 1), np.uint8), "1..16000"),
            ("too wide", fake((1, 16001, 3), np.uint16), "1..16000"),
            ("past int32", fake((1, 2**31)), "1..16000"),
            ("product past 62 bits", fake((2**31, 2**31)), "1..16000"),
        ]
        for name, array, word in arrays:
            with self.subTest(name), self.assertRaises(ValueError) as cm:
                quellix.remove_patterns(array)
            self.assertIn(word, str(cm.exception))
        params = [
            ("acceptance", 101), ("acceptance", -1), ("acceptance", 60.5), ("acceptance", "60"),
            ("acceptance", True), ("acceptance", np.True_), ("acceptance", float("nan")),
            ("acceptance", 10**400), ("acceptance", 1j), ("acceptance", decimal.Decimal(60)),
            ("acceptance", np.array(60)),
            ("notch_radius", 0.5), ("notch_radius", 16.01), ("notch_radius", float("inf")),
            ("notch_radius", np.float32("nan")), ("notch_radius", False),
            ("protection", 0), ("protection", 129), ("protection", None),
            ("protection", -10**400), ("protection", 128.00001),
            ("threads", -1), ("threads", 1.5), ("threads", True), ("threads", "2"),
        ]
        for key, value in params:
            with self.subTest(key=key, value=value), self.assertRaises(ValueError) as cm:
                quellix.remove_patterns(good, **{key: value})
            self.assertIn(key, str(cm.exception))
        # Nothing above reached the module.
        self.assertEqual(quellix.remove_patterns(good).shape, (8, 8))
        # Numbers of other kinds that hold a valid value are taken.
        out = quellix.remove_patterns(good, acceptance=np.int64(60), notch_radius=np.float32(6),
                                      protection=np.uint8(8))
        self.assertEqual(out.shape, (8, 8))

    def test_a_module_that_refuses_is_reported_as_refusing(self):
        # Trip the module's latch in a process of its own, past the binding, then call the
        # binding there: it must say that the module now refuses every call.
        script = f"""
import ctypes, sys
sys.path.insert(0, {BINDING!r})
import numpy as np, quellix
lib = ctypes.CDLL(quellix.module_path())
inst = quellix._Instance()
assert lib.TLAPI_CreateInstance(ctypes.byref(inst)) == 0
bad = quellix._Image(width=0, height=8, format=1, pixels=ctypes.c_void_p(1))
assert lib.TLAPI_Process(ctypes.byref(inst), ctypes.byref(bad), None) == 2
lib.TLAPI_FreeInstance(ctypes.byref(inst))
src = np.full((16, 16), 7, np.uint8)
for attempt in range(2):
    try:
        quellix.remove_patterns(src)
        print("returned")
    except quellix.QuellixError as e:
        print(e.status, e)
"""
        r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                           timeout=120, env=os.environ)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 2, r.stdout)
        for line in lines:
            self.assertTrue(line.startswith("2 "), line)
            self.assertIn("refuses every call in this process", line)

    def test_module_path_follows_the_environment(self):
        old = os.environ.get("QUELLIX_MODULE")
        try:
            os.environ["QUELLIX_MODULE"] = "/somewhere/Quellix64.8bf"
            self.assertEqual(quellix.module_path(), "/somewhere/Quellix64.8bf")
            del os.environ["QUELLIX_MODULE"]
            if os.path.isfile(os.path.join(ROOT, "build", "Quellix64.8bf")):
                self.assertEqual(quellix.module_path(), os.path.join(ROOT, "build", "Quellix64.8bf"))
        finally:
            if old is not None:
                os.environ["QUELLIX_MODULE"] = old

    def test_a_missing_module_is_reported_with_the_places_looked_in(self):
        # A copy of the package outside the checkout, as an installed one would be.
        with tempfile.TemporaryDirectory(prefix="quellix-nomodule-") as tmp:
            shutil.copytree(os.path.join(BINDING, "quellix"), os.path.join(tmp, "quellix"),
                            ignore=shutil.ignore_patterns("__pycache__", "_version.py", "_lib"))
            script = ("import sys, numpy as np, quellix\n"
                      "try:\n"
                      "    quellix.remove_patterns(np.zeros((8, 8), np.uint8))\n"
                      "except quellix.QuellixError as e:\n"
                      "    print(e)\n")
            env = {k: v for k, v in os.environ.items() if k != "QUELLIX_MODULE"}
            cases = [("unset", env), ("names a missing file",
                                      dict(env, QUELLIX_MODULE=os.path.join(tmp, "gone.8bf")))]
            for name, case_env in cases:
                with self.subTest(name):
                    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                       timeout=60, cwd=tmp, env=dict(case_env, PYTHONPATH=tmp))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn("QUELLIX_MODULE", r.stdout)
                    if "QUELLIX_MODULE" in case_env:
                        self.assertIn(case_env["QUELLIX_MODULE"], r.stdout)
                        continue
                    places = [line.strip() for line in r.stdout.splitlines() if line.startswith("  ")]
                    if not places:
                        self.skipTest(f"this machine has the module installed: {r.stdout.strip()}")
                    self.assertEqual(places[0], os.path.join(tmp, "quellix", "_lib", "Quellix64.8bf"))
                    for p in (sys.prefix, "/usr/local", "/usr"):
                        self.assertIn(os.path.join(p, "lib", "quellix", "Quellix64.8bf"), places)
                    self.assertEqual([p for p in places if os.path.exists(p)], [])


class Filtering(unittest.TestCase):
    def test_returns_a_new_array_and_leaves_the_input(self):
        for dtype, shape in ((np.uint8, (40, 50)), (np.uint16, (40, 50, 3))):
            with self.subTest(dtype=dtype, shape=shape):
                top = 255 if dtype == np.uint8 else 65535
                src = (np.arange(np.prod(shape)) * 7919 % (top + 1)).astype(dtype).reshape(shape)
                keep = src.copy()
                out = quellix.remove_patterns(src)
                self.assertIsNot(out, src)
                self.assertEqual(out.shape, shape)
                self.assertEqual(out.dtype, dtype)
                np.testing.assert_array_equal(src, keep)

    def test_periodic_pattern_is_removed_and_the_picture_kept(self):
        for dtype, scale in ((np.uint8, 1.0), (np.uint16, 257.0)):
            for channels in (1, 3):
                with self.subTest(dtype=dtype, channels=channels):
                    plane, freq = patterned(160, 200)
                    img = np.round(plane * scale).astype(dtype)
                    if channels == 3:
                        img = np.stack([img, img, img], axis=2)
                    out = quellix.remove_patterns(img, acceptance=80, notch_radius=4,
                                                  protection=8).astype(np.float64)
                    first = out if channels == 1 else out[:, :, 0]
                    before = amplitude_at(plane * scale, freq)
                    after = amplitude_at(first, freq)
                    self.assertLess(after, before / 10, "the pattern's peak must drop")
                    # The ramp beneath stays: compare with the pattern-free picture.
                    clean, _ = patterned(160, 200, amplitude=0.0)
                    inner = (slice(20, -20), slice(20, -20))
                    err = np.abs(first[inner] - clean[inner] * scale).mean() / scale
                    self.assertLess(err, 4.0)

    def test_acceptance_zero_returns_the_picture(self):
        plane, _ = patterned(64, 80)
        for dtype, scale, tol in ((np.uint8, 1.0, 2), (np.uint16, 257.0, 8)):
            with self.subTest(dtype=dtype):
                img = np.round(plane * scale).astype(dtype)
                out = quellix.remove_patterns(img, acceptance=0)
                diff = np.abs(out.astype(np.int64) - img.astype(np.int64))
                self.assertLessEqual(int(diff.max()), tol)

    def test_sixteen_bit_samples_left_alone_come_back_exact(self):
        # Every 16-bit value, in order and shuffled; the RGB planes each in another order.
        ramp = np.arange(65536, dtype=np.uint16).reshape(256, 256)
        rng = np.random.default_rng(8)
        shuffled = rng.permutation(65536).astype(np.uint16).reshape(256, 256)
        cases = [("ramp", ramp), ("shuffled", shuffled),
                 ("rgb", np.stack([shuffled, ramp, shuffled.T[::-1]], axis=2)),
                 ("byte-swapped", shuffled.astype(">u2"))]
        for name, src in cases:
            with self.subTest(name):
                out = quellix.remove_patterns(src, acceptance=0)
                self.assertTrue(np.array_equal(out, src),
                                f"{int(np.count_nonzero(out != src))} samples changed")

    def test_accepted_layouts_give_the_plain_result(self):
        plane, _ = patterned(80, 120)
        for dtype, scale in ((np.uint8, 1.0), (np.uint16, 257.0)):
            base = np.round(plane * scale).astype(dtype)
            rgb = np.stack([base, base[::-1], base[:, ::-1]], axis=2)
            readonly = base.copy()
            readonly.flags.writeable = False
            layouts = [
                ("strided", base[::2, ::2], base[::2, ::2].copy()),
                ("byte-swapped", base[::2, ::2].astype(base.dtype.newbyteorder(">")),
                 base[::2, ::2].copy()),
                ("read-only", readonly, base.copy()),
                ("column-major", np.asfortranarray(base), base.copy()),
                ("reversed", base[::-1, ::-1], base[::-1, ::-1].copy()),
                ("planes last in memory", np.moveaxis(np.ascontiguousarray(
                    np.moveaxis(rgb, 2, 0)), 0, 2), rgb.copy()),
            ]
            for name, src, plain in layouts:
                with self.subTest(dtype=dtype, layout=name):
                    out = quellix.remove_patterns(src, acceptance=80, notch_radius=4)
                    ref = quellix.remove_patterns(plain, acceptance=80, notch_radius=4)
                    np.testing.assert_array_equal(out, ref)
                    self.assertFalse(np.array_equal(out, plain), "nothing was filtered")

    def test_every_thread_count_gives_the_same_bits(self):
        plane, _ = patterned(97, 131)
        gray8 = np.round(plane).astype(np.uint8)
        images = {"gray8": gray8, "rgb8": np.stack([gray8, gray8[::-1], gray8[:, ::-1]], axis=2),
                  "gray16": np.round(plane.T * 257).astype(np.uint16)}
        for name, img in images.items():
            ref = quellix.remove_patterns(img, acceptance=80, threads=1)
            self.assertFalse(np.array_equal(ref, img), f"{name}: nothing was filtered")
            for n in (2, 3, 16, 0, None):
                with self.subTest(image=name, threads=n):
                    np.testing.assert_array_equal(
                        quellix.remove_patterns(img, acceptance=80, threads=n), ref)

    def test_concurrent_calls_match_calls_one_after_another(self):
        plane, _ = patterned(96, 128)
        images = [np.round(plane).astype(np.uint8), np.round(plane.T * 257).astype(np.uint16)]
        expected = [quellix.remove_patterns(img, acceptance=80) for img in images]
        results = {}

        def work(i):
            results[i] = [quellix.remove_patterns(images[i % 2], acceptance=80)
                          for _ in range(2)]

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for i in range(4):
            for out in results[i]:
                np.testing.assert_array_equal(out, expected[i % 2])


def direct_run(frame, fmt, acceptance, notch_radius, protection):
    """One frame through quellix-direct, which hands it to the module unconverted."""
    with tempfile.TemporaryDirectory(prefix="quellix-frames-") as tmp:
        src, dst = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
        frame.tofile(src)
        args = [DIRECT, "--frames", str(frame.shape[1]), str(frame.shape[0]), str(fmt), "0", "0",
                src, dst, "--acceptance", str(acceptance), "--notch-radius", str(notch_radius),
                "--protection", str(protection)]
        if os.environ.get("QUELLIX_MODULE"):
            args += ["--module", os.environ["QUELLIX_MODULE"]]
        r = subprocess.run(args, capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise AssertionError(f"quellix-direct failed: {r.stderr}")
        return np.fromfile(dst, frame.dtype).reshape(frame.shape)


class AgainstTheModuleRunDirectly(unittest.TestCase):
    """The binding must hand the module exactly what quellix-direct hands it."""

    def test_eight_bit_is_the_module_result(self):
        plane, _ = patterned(90, 110, period=5.0, angle=30.0)
        gray = np.round(plane).astype(np.uint8)
        rgb = np.stack([gray, gray[::-1], np.round(plane * 0.8).astype(np.uint8)], axis=2)
        for name, img, fmt in (("gray", gray, 1), ("rgb", rgb, 3)):
            with self.subTest(name):
                ref = direct_run(img, fmt, 80, 4, 8)
                out = quellix.remove_patterns(img, acceptance=80, notch_radius=4, protection=8)
                self.assertFalse(np.array_equal(ref, img), "the reference filtered nothing")
                np.testing.assert_array_equal(out, ref)

    def test_sixteen_bit_is_the_module_result_on_the_host_scale(self):
        plane, _ = patterned(90, 110, period=5.0, angle=30.0)
        rng = np.random.default_rng(3)
        gray = (np.round(plane * 257) + rng.integers(-40, 41, plane.shape)).astype(np.uint16)
        rgb = np.stack([gray, gray[::-1], gray[:, ::-1]], axis=2)
        for name, img, fmt in (("gray", gray, -2), ("rgb", rgb, -6)):
            with self.subTest(name):
                host = to_host(img).astype(np.uint16)
                ref = direct_run(host, fmt, 75, 3.5, 12.25)
                # Samples the module changed go back rounded, the others exactly as they were.
                expected = np.where(ref == host, img, from_host(ref))
                out = quellix.remove_patterns(img, acceptance=75, notch_radius=3.5,
                                              protection=12.25)
                self.assertGreater(int(np.count_nonzero(ref != host)), img.size // 2)
                np.testing.assert_array_equal(out, expected)


def program_run(picture, args):
    """The picture through the quellix program (the host route, which carries --rect and
    --selection), as plain TIFF files."""
    with tempfile.TemporaryDirectory(prefix="quellix-part-") as tmp:
        src, dst = os.path.join(tmp, "in.tif"), os.path.join(tmp, "out.tif")
        image_files.write_plain_tiff(src, picture)
        args = [a(tmp) if callable(a) else a for a in args]
        r = subprocess.run([QUELLIX, "-q", "--acceptance", "80", "--notch-radius", "4", *args,
                            src, dst], capture_output=True, text=True, timeout=300,
                           env=dict(os.environ, TMPDIR=tmp))
        if r.returncode != 0:
            raise AssertionError(f"quellix failed: {r.stderr}")
        out = image_files.load(dst)
        return out[:, :, 0] if picture.ndim == 2 else out


class PartOfTheImage(unittest.TestCase):
    """mask= and rect= against the quellix program's --selection and --rect."""

    def setUp(self):
        plane, _ = patterned(90, 120, period=5.0, angle=30.0)
        self.gray8 = np.round(plane).astype(np.uint8)
        self.rgb16 = np.stack([self.gray8, self.gray8[::-1], self.gray8[:, ::-1]],
                              axis=2).astype(np.uint16) * 257 + 3
        # Two selected blocks, a hole of 127 (not selected) and a lone 128 (selected).
        self.mask = np.zeros((90, 120), np.uint8)
        self.mask[10:50, 20:90] = 200
        self.mask[30:40, 30:40] = 127
        self.mask[60:70, 5:15] = 255
        self.mask[80, 100] = 128

    def test_the_program_result_bit_for_bit(self):
        def mask_file(tmp):
            path = os.path.join(tmp, "mask.tif")
            image_files.write_plain_tiff(path, self.mask)
            return path

        cases = [
            ("rect", ["--rect", "7,9,70,50"], dict(rect=(7, 9, 70, 50))),
            ("uint8 mask", ["--selection", mask_file], dict(mask=self.mask)),
            ("bool mask and rect", ["--selection", mask_file, "--rect", "25,5,60,40"],
             dict(mask=self.mask > 127, rect=(25, 5, 60, 40))),
        ]
        for picture in (self.gray8, self.rgb16):
            for name, args, kwargs in cases:
                with self.subTest(name, dtype=picture.dtype):
                    ref = program_run(picture, args)
                    out = quellix.remove_patterns(picture, acceptance=80, notch_radius=4, **kwargs)
                    changed = np.any((out != picture).reshape(90, 120, -1), axis=2)
                    self.assertGreater(int(changed.sum()), 1000, "nothing was filtered")
                    np.testing.assert_array_equal(out, ref)

    def test_nothing_outside_changes(self):
        # Independent of the program: the rest stays, and the rectangle is filtered as a
        # picture of its own.
        x, y, w, h = 11, 7, 64, 48
        out = quellix.remove_patterns(self.rgb16, rect=(x, y, w, h), acceptance=80)
        alone = quellix.remove_patterns(self.rgb16[y:y + h, x:x + w], acceptance=80)
        outside = np.ones((90, 120), bool)
        outside[y:y + h, x:x + w] = False
        np.testing.assert_array_equal(out[outside], self.rgb16[outside])
        np.testing.assert_array_equal(out[y:y + h, x:x + w], alone)
        out = quellix.remove_patterns(self.gray8, mask=self.mask, acceptance=80)
        np.testing.assert_array_equal(out[self.mask <= 127], self.gray8[self.mask <= 127])
        empty = quellix.remove_patterns(self.gray8, mask=np.full((90, 120), 127, np.uint8))
        self.assertIsNot(empty, self.gray8)
        np.testing.assert_array_equal(empty, self.gray8)

    def test_bad_masks_and_rects_are_refused(self):
        cases = [
            ("mask", np.zeros((90, 121), bool), "(90, 120)"),
            ("mask", np.zeros((90, 120, 1), np.uint8), "(90, 120)"),
            ("mask", np.zeros((90, 120), np.uint16), "bool or uint8"),
            ("mask", np.zeros((90, 120)), "bool or uint8"),
            ("mask", np.zeros((90, 120), int).tolist(), "numpy.uint8"),
            ("mask", np.ma.masked_array(np.zeros((90, 120), bool)), "masked"),
            ("rect", (1, 2, 3), "four whole numbers"),
            ("rect", "0,0,8,8", "(x, y, width, height)"),
            ("rect", 8, "(x, y, width, height)"),
            ("rect", (0, 0, 8.0, 8), "whole number"),
            ("rect", (0, True, 8, 8), "whole number"),
            ("rect", (-1, 0, 8, 8), "at least 0"),
            ("rect", (0, 0, 0, 8), "above 0"),
            ("rect", (100, 0, 21, 8), "reaches outside the 120 x 90 image"),
            ("rect", (0, 80, 8, 11), "reaches outside"),
        ]
        for key, value, words in cases:
            with self.subTest(key=key, value=value), self.assertRaises(ValueError) as cm:
                quellix.remove_patterns(self.gray8, **{key: value})
            self.assertIn(key, str(cm.exception))
            self.assertIn(words, str(cm.exception))


class ArrayKinds(unittest.TestCase):
    """Shapes and dtypes beyond the module's own formats, each against the run on the
    module's formats it must amount to."""

    def setUp(self):
        plane, _ = patterned(48, 64, period=5.0, angle=30.0)
        self.gray8 = np.round(plane).astype(np.uint8)
        self.rgb16 = np.stack([self.gray8, self.gray8[::-1], self.gray8[:, ::-1]],
                              axis=2).astype(np.uint16) * 257 + 3

    def test_one_plane_axis_and_alpha(self):
        args = dict(acceptance=80, notch_radius=4)
        out = quellix.remove_patterns(self.gray8[:, :, None], **args)
        self.assertEqual(out.shape, (48, 64, 1))
        np.testing.assert_array_equal(out[:, :, 0], quellix.remove_patterns(self.gray8, **args))
        alpha = (np.arange(48 * 64) % 65536).astype(np.uint16).reshape(48, 64)
        rgba = np.concatenate([self.rgb16, alpha[:, :, None]], axis=2)
        out = quellix.remove_patterns(rgba, **args)
        self.assertEqual((out.shape, out.dtype), (rgba.shape, np.uint16))
        np.testing.assert_array_equal(out[:, :, 3], alpha)
        np.testing.assert_array_equal(out[:, :, :3], quellix.remove_patterns(self.rgb16, **args))

    def test_floats_go_through_sixteen_bits_in_their_own_dtype(self):
        for dtype in (np.float32, np.float64):
            for name, img in (("gray", self.gray8 / 255.0), ("rgba", None)):
                if img is None:
                    img = np.concatenate([self.rgb16 / 65535.0, np.full((48, 64, 1), 0.25)], axis=2)
                img = img.astype(dtype)
                with self.subTest(dtype=dtype, shape=name):
                    colour = img if img.ndim == 2 else img[:, :, :3]
                    as16 = np.rint(colour.astype(np.float64) * 65535).astype(np.uint16)
                    ref16 = quellix.remove_patterns(as16, acceptance=70)
                    expected = np.where(ref16 == as16, colour,
                                        (ref16 / 65535.0).astype(dtype))
                    out = quellix.remove_patterns(img, acceptance=70)
                    self.assertEqual((out.dtype, out.shape), (np.dtype(dtype), img.shape))
                    self.assertGreater(int(np.count_nonzero(ref16 != as16)), as16.size // 4)
                    np.testing.assert_array_equal(out if img.ndim == 2 else out[:, :, :3], expected)
                    if img.ndim == 3:
                        np.testing.assert_array_equal(out[:, :, 3], img[:, :, 3])
                    # Nothing removed: the very same floats, not their 16-bit neighbours.
                    np.testing.assert_array_equal(quellix.remove_patterns(img, acceptance=0), img)

    def test_array_likes_are_taken_as_numpy_makes_them(self):
        from PIL import Image
        rgb8 = (self.rgb16 // 257).astype(np.uint8)
        cases = [
            ("list of floats", (self.gray8 / 255.0).tolist(), self.gray8 / 255.0),
            ("list of uint8 rows", list(self.gray8), self.gray8),
            ("PIL image", Image.fromarray(rgb8), rgb8),
        ]
        for name, like, plain in cases:
            with self.subTest(name):
                out = quellix.remove_patterns(like, acceptance=80)
                ref = quellix.remove_patterns(plain, acceptance=80)
                self.assertEqual((out.dtype, out.shape), (plain.dtype, plain.shape))
                self.assertFalse(np.array_equal(ref, plain), "nothing was filtered")
                np.testing.assert_array_equal(out, ref)
        seen = quellix.analyse(list(self.gray8), acceptance=80)
        np.testing.assert_array_equal(seen["mask"], quellix.analyse(self.gray8, acceptance=80)["mask"])

    def test_the_manual_names_every_dtype_and_shape_taken(self):
        # The manual's table of what the package takes, held against what it does take.
        with open(os.path.join(ROOT, "docs", "manual.md"), encoding="utf-8") as f:
            section = f.read().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
        rows = [line.split("|")[1:4] for line in section.splitlines()
                if line.startswith("| ") and not line.startswith("| dtype")]
        named = {d.strip() for dtypes, _, _ in rows for d in dtypes.split(",")}
        shapes = {tuple(int(n) if n.isdigit() else n for n in re.findall(r"\w+", shape))
                  for shape in re.findall(r"\(H, W[^)]*\)", rows[0][2])}
        probe = [np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32,
                 np.uint64, np.float16, np.float32, np.float64, np.longdouble, np.complex64]
        taken = set()
        for dtype in probe:
            try:
                quellix.remove_patterns(np.zeros((4, 4), dtype))
                taken.add(np.dtype(dtype).name)
            except ValueError:
                pass
        self.assertEqual(named, taken)
        taken = set()
        for shape in [(4,), (4, 4), (4, 4, 1), (4, 4, 2), (4, 4, 3), (4, 4, 4), (4, 4, 5),
                      (4, 4, 3, 1)]:
            try:
                quellix.remove_patterns(np.zeros(shape, np.uint8))
                taken.add(("H", "W") + shape[2:])
            except ValueError:
                pass
        self.assertEqual(shapes, taken)

    def test_version_is_the_project_version(self):
        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            project = next(line for line in f if line.startswith("project(Quellix VERSION "))
        self.assertEqual(quellix.__version__, project.split()[2])


if __name__ == "__main__":
    unittest.main(verbosity=2)
