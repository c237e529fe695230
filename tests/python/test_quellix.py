"""The Python binding, checked against numpy's FFT as an independent reference."""
import os
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "..", "bindings", "python")))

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


class Validation(unittest.TestCase):
    def test_bad_arrays_are_refused_before_the_module_sees_them(self):
        good = np.zeros((8, 8), np.uint8)
        cases = [
            ("list", [[1, 2], [3, 4]], "numpy array"),
            ("float", np.zeros((8, 8), np.float32), "dtype"),
            ("signed", np.zeros((8, 8), np.int16), "dtype"),
            ("uint32", np.zeros((8, 8), np.uint32), "dtype"),
            ("one-d", np.zeros(8, np.uint8), "shape"),
            ("four channels", np.zeros((8, 8, 4), np.uint8), "shape"),
            ("one channel axis", np.zeros((8, 8, 1), np.uint8), "shape"),
            ("empty", np.zeros((0, 8), np.uint8), "1..7500"),
            ("too tall", np.zeros((7501, 1), np.uint8), "1..7500"),
        ]
        for name, array, word in cases:
            with self.subTest(name), self.assertRaises(ValueError) as cm:
                quellix.remove_patterns(array)
            self.assertIn(word, str(cm.exception))
        params = [
            ("acceptance", 101), ("acceptance", -1), ("acceptance", 60.5), ("acceptance", "60"),
            ("acceptance", True), ("acceptance", float("nan")),
            ("notch_radius", 0.5), ("notch_radius", 16.01), ("notch_radius", float("inf")),
            ("protection", 0), ("protection", 129), ("protection", None),
        ]
        for key, value in params:
            with self.subTest(key=key, value=value), self.assertRaises(ValueError) as cm:
                quellix.remove_patterns(good, **{key: value})
            self.assertIn(key, str(cm.exception))
        # Nothing above reached the module, which would refuse every later call after one
        # bad request.
        self.assertEqual(quellix.remove_patterns(good).shape, (8, 8))

    def test_module_path_follows_the_environment(self):
        old = os.environ.get("QUELLIX_MODULE")
        try:
            os.environ["QUELLIX_MODULE"] = "/somewhere/Quellix64.8bf"
            self.assertEqual(quellix.module_path(), "/somewhere/Quellix64.8bf")
            del os.environ["QUELLIX_MODULE"]
            self.assertTrue(quellix.module_path().endswith(os.path.join("build", "Quellix64.8bf")))
        finally:
            if old is not None:
                os.environ["QUELLIX_MODULE"] = old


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

    def test_strided_and_byte_swapped_input(self):
        plane, _ = patterned(80, 120)
        base = np.round(plane * 257).astype(np.uint16)
        ref = quellix.remove_patterns(base[::2, ::2].copy())
        np.testing.assert_array_equal(quellix.remove_patterns(base[::2, ::2]), ref)
        swapped = base[::2, ::2].astype(base.dtype.newbyteorder(">"))
        np.testing.assert_array_equal(quellix.remove_patterns(swapped), ref)


if __name__ == "__main__":
    unittest.main(verbosity=2)
