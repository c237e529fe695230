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
from PIL import Image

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

    def grid(self, source, *args):
        """Runs a grid sheet; its summary's crop and sheet size, and each cell's residual (%, or
        None) and mark, in reading order."""
        r = self.quellix("--tuning-sheet", self.path("g.png"), *args, source, quiet=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        m = re.search(r"(\d+) x (\d+) cells, crop (\d+) x \d+ at (\d+),(\d+) \(([^)]*)\), sheet (\d+) x (\d+)", r.stdout)
        self.assertIsNotNone(m, r.stdout)
        cells = re.findall(r"^  (.*): (?:(< )?([\d.]+) % of the pattern left|no pattern found in the crop)(, .*)?$",
                           r.stdout, re.M)
        residual = [None if not v else 0.0 if lt else float(v) for _, lt, v, _ in cells]
        return [int(v) for v in m.groups()[:5]], m.group(6), (int(m.group(7)), int(m.group(8))), cells, residual

    def test_tuning_grid_layout(self):
        sample = np.asarray(Image.open(SAMPLE).convert("RGB"))
        rows, columns = (40, 90), (4, 8, 12)
        for crop in ([], ["--crop", "10,20"]):
            (n, k, side, left, top), how, size, cells, _ = self.grid(
                SAMPLE, "--vary", "acceptance=40,90", "--vary", "protection=4,8,12", *crop)
            self.assertEqual((n, k, side), (2, 3, 256))
            self.assertEqual(how, "as given" if crop else "the most patterned with detail")
            if crop:
                self.assertEqual((left, top), (10, 20))
            self.assertEqual([c[0] for c in cells],
                             ["acceptance %d, protection %d" % (a, p) for a in rows for p in columns])
            self.assertEqual(sum(1 for c in cells if c[3]), 1, cells)  # one cell marked as auto's
            with Image.open(self.path("g.png")) as im:
                self.assertEqual(im.size, size)
                page = np.asarray(im.convert("RGB"))
            self.assertEqual(size, (16 * 2 + 3 * 256 + 2 * 12, 16 + 36 + 3 * (44 + 256 + 12) + 16))
            window = np.s_[top:top + side, left:left + side]
            cell = lambda r, c: page[16 + 36 + r * 312 + 44:16 + 36 + r * 312 + 300, 16 + c * 268:16 + c * 268 + 256]
            np.testing.assert_array_equal(cell(0, 0), sample[window])
            for i, a in enumerate(rows):
                for j, p in enumerate(columns):
                    after = quellix.remove_patterns(sample, acceptance=a, notch_radius=6, protection=p)
                    np.testing.assert_array_equal(cell(1 + i, j), after[window])

    def test_tuning_grid_refusals(self):
        one = ["--vary", "acceptance=60"]
        for args, said in (
                ([*one, "--vary", "acceptance=80"], "given twice"),
                (["--vary", "acceptance=1,2,3,4,5,6,7", "--vary", "protection=1,2,3,4,5,6"], "more than 36"),
                ([*one, "--vary", "protection=4", "--vary", "notch-radius=3"], "at most two"),
                ([*one, "--crop", "465,0"], "does not fit in the 720 x 480"),
                ([*one, "--vary", "protection=4", "--crop", "0,225"], "does not fit"),
                ([*one, "--crop", "-1,0"], "--crop wants X,Y"),
                ([*one, "--crop", "3"], "--crop wants X,Y")):
            r = self.quellix("--tuning-sheet", self.path("s.png"), *args, SAMPLE)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(said, r.stderr, args)
            self.assertFalse(os.path.exists(self.path("s.png")))
        # The largest crop that fits is taken, by one parameter too.
        r = self.quellix("--tuning-sheet", self.path("s.png"), *one, "--crop", "464,224", SAMPLE, quiet=False)
        self.assertIn("crop 256 x 256 at 464,224", r.stdout)

    def test_grid_crop_is_patterned_and_detailed(self):
        # Three bands: a strong screen on flat grey, a weaker one on detail, detail alone.
        rng = np.random.default_rng(3)
        y, x = np.mgrid[0:320, 0:960]
        detail = np.kron(rng.uniform(-50, 50, (40, 120)), np.ones((8, 8)))
        screen = np.cos(2 * np.pi * (0.15 * x + 0.1 * y))
        band = x // 320
        a = np.where(band == 0, 128 + 50 * screen, 128 + detail + np.where(band == 1, 35 * screen, 0))
        src = self.path("bands.png")
        Image.fromarray(np.clip(a, 0, 255).astype(np.uint8)).save(src)
        (_, _, side, left, top), _, _, _, _ = self.grid(src, "--vary", "acceptance=60,90", "--vary", "protection=8")
        self.assertTrue(320 - 32 <= left <= 640 - side + 32, left)

    def test_grid_residual_falls_as_acceptance_rises(self):
        y, x = np.mgrid[0:400, 0:400]
        photo = 60 * np.sin(x / 37.0) * np.cos(y / 23.0)
        screen = 30 * (np.cos(2 * np.pi * (0.16 * x + 0.06 * y)) + np.cos(2 * np.pi * (-0.06 * x + 0.16 * y)))
        src = self.path("screen.png")
        Image.fromarray(np.clip(128 + photo + screen, 0, 255).astype(np.uint8)).save(src)
        _, _, _, cells, residual = self.grid(src, "--vary", "acceptance=0,30,60,90", "--vary", "notch-radius=6")
        self.assertEqual(len(residual), 4, cells)
        self.assertAlmostEqual(residual[0], 100, delta=0.5)  # acceptance 0 removes nothing
        self.assertTrue(all(b < a for a, b in zip(residual, residual[1:]) if a > 0), residual)
        self.assertLess(residual[-1], 5)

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
