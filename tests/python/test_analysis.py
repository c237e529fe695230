"""What a run removes, seen from quellix (--spectrum, --mask, --report, --tuning-sheet) and
from quellix.analyse; files are read back through oiiotool."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CLI = os.environ.get("QUELLIX_DIRECT", os.path.join(ROOT, "build", "quellix-direct"))
QUELLIX = os.path.join(os.path.dirname(CLI), "quellix")
SAMPLE = os.path.join(ROOT, "resources", "sample", "coffee-halftone.png")
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import image_files as img  # noqa: E402
import quellix  # noqa: E402


def rgb(a):
    return a if a.ndim == 3 else a[:, :, None]


class Analysis(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quellix-analysis-")
        self.env = dict(os.environ, TMPDIR=self.tmp.name)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        # The module reads the dialog's highlight colour from its preferences in TMPDIR.
        os.environ["TMPDIR"] = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def quellix(self, *args, quiet=True):
        return subprocess.run([QUELLIX, *(["-q"] if quiet else ["--progress", "none"]), *args], env=self.env,
                              capture_output=True, text=True)

    def test_outputs_match_the_analysis_and_each_other(self):
        # A striped colour image off the 512 grid, and a rectangle: the outputs are those of
        # the region filtered, with the values given.
        rng = np.random.default_rng(5)
        y, x = np.mgrid[0:300, 0:410]
        base = 110 + 50 * np.cos(2 * np.pi * (x + 0.5 * y) / 7.0)
        image = np.clip(base[:, :, None] + rng.normal(0, 4, (300, 410, 3)), 0, 255).astype(np.uint8)
        src = self.path("in.png")
        img.save(src, image)
        args = ["--acceptance", "70", "--notch-radius", "4", "--protection", "12", "--rect", "20,10,360,280"]
        r = self.quellix(*args, "--spectrum", self.path("s.png"), "--mask", self.path("m.png"),
                         "--report", self.path("r.json"), src, self.path("out.png"))
        self.assertEqual(r.returncode, 0, r.stderr)
        view, mask = img.load(self.path("s.png")), img.load(self.path("m.png"))
        self.assertEqual(view.shape, (512, 512, 3))
        with open(self.path("r.json")) as f:
            report = json.load(f)
        self.assertEqual(report["marked_pixels"], int(np.count_nonzero(mask)))
        self.assertEqual(report["transform_size"], 1024)
        self.assertEqual(report["region"], {"left": 20, "top": 10, "width": 360, "height": 280})
        self.assertEqual(len(report["removed_energy_share"]), 3)
        self.assertGreater(report["notches"], 0)
        for phase in ("read", "run", "analysis", "mask", "energy", "write"):
            self.assertGreaterEqual(report["seconds"][phase], 0)

        got = quellix.analyse(image[10:290, 20:380], acceptance=70, notch_radius=4, protection=12)
        np.testing.assert_array_equal(view, got["view"])
        np.testing.assert_array_equal(rgb(mask)[:, :, 0], got["mask"])
        self.assertEqual(report["marked_pixels"], got["marked_pixels"])
        self.assertEqual(report["notches"], got["notches"])

    def test_batch_writes_one_of_each_per_input_into_folders(self):
        names = ["a.png", "b.png"]
        for i, name in enumerate(names):
            img.save(self.path(name), (np.indices((64, 80)).sum(0) * (3 + i) % 256).astype(np.uint8))
        r = self.quellix("--spectrum", self.path("spectra"), "--mask", self.path("masks"),
                         "--report", self.path("reports"), "--output-dir", self.path("out"),
                         *[self.path(n) for n in names])
        self.assertEqual(r.returncode, 0, r.stderr)
        for folder, ext in (("spectra", ".png"), ("masks", ".png"), ("reports", ".json")):
            self.assertEqual(sorted(os.listdir(self.path(folder))), ["a" + ext, "b" + ext])

    def test_batch_refuses_inputs_whose_files_would_collide(self):
        for name in ("a.png", "a.tif"):
            img.save(self.path(name), np.zeros((16, 16), np.uint8))
        r = self.quellix("--report", self.path("reports"), "--output-dir", self.path("out"),
                         self.path("a.png"), self.path("a.tif"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("would collide", r.stderr)

    def test_progress_bar_names_the_phases_and_ends_at_100(self):
        import pty
        src = self.path("in.png")
        img.save(src, np.indices((120, 150)).sum(0).astype(np.uint8) % 7 * 30)
        pid, fd = pty.fork()
        if pid == 0:  # the child: stderr is the terminal
            os.execve(QUELLIX, [QUELLIX, src, self.path("out.png")], self.env)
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
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen)
        text = seen.decode(errors="replace")
        self.assertIn("analysis", text)
        self.assertIn("filtering", text)
        shown = [int(p) for p in re.findall(r"\] +(\d+)%", text)]
        self.assertEqual(shown, sorted(shown))  # never backwards
        self.assertEqual(shown[-1], 100)
        self.assertTrue(text.rstrip().endswith("done"), text[-80:])

    def test_pass_through_is_said_and_nothing_written(self):
        src = self.path("f.exr")
        img.save(src, np.full((32, 32), 0.5, np.float32))
        r = self.quellix("--report", self.path("r.json"), src, self.path("o.exr"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("through unchanged", r.stderr)
        self.assertFalse(os.path.exists(self.path("r.json")))

    def test_tuning_sheet_layout(self):
        sheet = self.path("sheet.png")
        # The summary is the command's answer, which only -q leaves out.
        r = self.quellix("--notch-radius", "5", "--tuning-sheet", sheet, "--vary", "acceptance=30,60,90", SAMPLE,
                         quiet=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        m = re.search(r"3 rows, crop (\d+) x \d+ at (\d+),(\d+), sheet (\d+) x (\d+)", r.stdout)
        self.assertIsNotNone(m, r.stdout)
        side, left, top, width, height = (int(v) for v in m.groups())
        self.assertEqual(side, 256)
        page = img.load(sheet)
        self.assertEqual(page.shape, (height, width, 3))
        self.assertEqual((width, height), (16 * 2 + 3 * 256 + 2 * 12, 16 + 36 + 22 + 3 * (28 + 256 + 12) + 16))
        sample = img.load(SAMPLE)
        crop = np.s_[top:top + side, left:left + side]
        for row, acceptance in enumerate((30, 60, 90)):
            y = 16 + 36 + 22 + row * (28 + side + 12) + 28
            cells = [page[y:y + side, 16 + k * (side + 12):16 + k * (side + 12) + side] for k in range(3)]
            np.testing.assert_array_equal(cells[0], sample[crop])
            after = quellix.remove_patterns(sample, acceptance=acceptance, notch_radius=5, protection=8)
            np.testing.assert_array_equal(cells[1], after[crop])
            marks = quellix.analyse(sample, acceptance=acceptance, notch_radius=5, protection=8, view_width=side)
            np.testing.assert_array_equal(cells[2], marks["view"])
            # The label band holds text: dark ink on the white band.
            self.assertLess(page[y - 28:y, 16:400].min(), 100)
        # The crop is where the pattern is strongest, not a plain corner of the picture.
        self.assertGreater(np.abs(np.diff(sample[crop].astype(int), axis=1)).mean(), 10)

    def test_tuning_sheet_refuses_bad_values(self):
        for vary in ("acceptance=30,abc", "acceptance=101", "acceptance=30.5", "colour=1", "acceptance="):
            r = self.quellix("--tuning-sheet", self.path("s.png"), "--vary", vary, SAMPLE)
            self.assertEqual(r.returncode, 2, vary)
            self.assertFalse(os.path.exists(self.path("s.png")))

    def test_analyse_leaves_the_array_and_agrees_with_the_masks(self):
        a = (np.indices((90, 120)).sum(0) % 6 * 40).astype(np.uint16) * 200
        before = a.copy()
        r = quellix.analyse(a, acceptance=80, large_mask=True, highlight=(0, 200, 0))
        np.testing.assert_array_equal(a, before)
        self.assertEqual(r["large_mask"].shape, (1024, 1024))
        self.assertEqual(r["marked_pixels"], np.count_nonzero(r["mask"]))
        # The enlargement puts every small mask pixel at twice its position.
        np.testing.assert_array_equal(r["large_mask"][::2, ::2], r["mask"])
        self.assertEqual(r["channels"], 1)
        none = quellix.analyse(a, acceptance=0)
        self.assertEqual(none["marked_pixels"], 0)
        self.assertEqual(none["removed_energy_share"], [0.0])
        with self.assertRaises(ValueError):
            quellix.analyse(a, highlight="green")

    def test_analyse_takes_the_arrays_remove_patterns_takes(self):
        y, x = np.mgrid[0:80, 0:96]
        gray8 = (120 + 60 * np.cos(2 * np.pi * (x + y) / 5.0)).astype(np.uint8)
        rgb8 = np.stack([gray8, gray8 // 2, 255 - gray8], axis=2)
        rgb16 = rgb8.astype(np.uint16) * 257
        alpha = np.full(gray8.shape + (1,), 9, np.uint8)
        cases = [  # array, the array remove_patterns filters the same way
            (np.concatenate([rgb8, alpha], axis=2), rgb8),
            (np.concatenate([rgb16, alpha.astype(np.uint16)], axis=2), rgb16),
            (gray8.astype(np.float32) / 255, np.rint(gray8 / 255 * 65535).astype(np.uint16)),
            (rgb16.astype(np.float64) / 65535, rgb16),
            (np.concatenate([rgb16, alpha], axis=2).astype(np.float32) / 65535, rgb16),
        ]
        for array, same in cases:
            with self.subTest(dtype=str(array.dtype), shape=array.shape):
                got, want = quellix.analyse(array, acceptance=70), quellix.analyse(same, acceptance=70)
                self.assertEqual(got["channels"], want["channels"])
                self.assertGreater(got["marked_pixels"], 0)
                for k in ("spectrum", "mask", "view"):
                    np.testing.assert_array_equal(got[k], want[k])
        for bad in (np.full((8, 8), np.nan, np.float32), np.full((8, 8, 4), 1.5), np.zeros((8, 8, 2), np.uint8),
                    np.zeros((8, 8), np.int16)):
            with self.subTest(bad=str(bad.dtype) + str(bad.shape)):
                with self.assertRaises(ValueError):
                    quellix.remove_patterns(bad)
                with self.assertRaises(ValueError):
                    quellix.analyse(bad)

    def test_a_library_without_the_exports_is_a_quellix_error(self):
        # A real shared library that is no module: each call says so as QuellixError.
        script = """
import numpy as np, quellix
for call in (quellix.remove_patterns, quellix.analyse):
    try:
        call(np.zeros((8, 8), np.uint8))
        print("returned")
    except quellix.QuellixError as e:
        print("QuellixError", e)
"""
        env = dict(self.env, QUELLIX_MODULE="libz.so.1",
                   PYTHONPATH=os.path.join(ROOT, "bindings", "python"))
        r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 2, r.stdout)
        for line in lines:
            self.assertTrue(line.startswith("QuellixError") and "TLAPI_CreateInstance" in line, line)


if __name__ == "__main__":
    unittest.main()
