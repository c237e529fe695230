"""Values chosen from the picture: quellix --auto, quellix-direct --auto and the Python package
give the same values, the same reason and the same pixels for the same file (read by Pillow
here, by OpenImageIO in the programs); --record keeps the chosen values; bad requests are
refused before the module is touched."""
import json
import os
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
import quellix  # noqa: E402


class Auto(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quellix-auto-")
        self.env = dict(os.environ, TMPDIR=self.tmp.name)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        os.environ["TMPDIR"] = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def run_program(self, program, *args):
        return subprocess.run([program, *args], env=self.env, capture_output=True, text=True)

    def test_every_front_end_gives_the_same_choice(self):
        # The bundled halftone sample, and a plain gray photo-like picture (nothing to remove).
        y, x = np.mgrid[0:300, 0:380]
        smooth = (110 + 60 * np.sin(x / 60.0) * np.cos(y / 45.0)).astype(np.uint8)
        Image.fromarray(smooth).save(self.path("smooth.png"))
        for src, mode in ((SAMPLE, "screen"), (self.path("smooth.png"), "leave alone")):
            with self.subTest(src=os.path.basename(src)):
                with Image.open(src) as im:
                    array = np.asarray(im)
                choice = quellix.suggest_parameters(array)
                self.assertEqual(choice["mode"], mode, choice["reason"])
                ours = quellix.remove_patterns(array, auto=True)
                r = self.run_program(QUELLIX, "--auto", "--record", self.path("rec.json"), src, self.path("q.png"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("auto: " + choice["reason"], r.stderr)
                recorded = json.load(open(self.path("rec.json")))["parameters"]
                self.assertEqual(sorted(recorded.values()),
                                 sorted([choice["acceptance"], choice["notch_radius"],
                                         float(np.float32(choice["protection"]))]))
                d = self.run_program(CLI, "--auto", src, self.path("d.png"))
                self.assertEqual(d.returncode, 0, d.stderr)
                self.assertIn("auto: " + choice["reason"], d.stderr)
                with Image.open(self.path("d.png")) as im:
                    direct = np.asarray(im)
                np.testing.assert_array_equal(direct, ours)
                with Image.open(self.path("q.png")) as im:
                    program = np.asarray(im)
                if mode == "leave alone":
                    np.testing.assert_array_equal(ours, array)
                else:
                    # quellix filters through the host interface: the same run, the same pixels.
                    np.testing.assert_array_equal(program, ours)
                    self.assertFalse((ours == array).all())
                    # The values chosen, given by hand, make the same picture.
                    by_hand = quellix.remove_patterns(array, acceptance=choice["acceptance"],
                                                      notch_radius=choice["notch_radius"],
                                                      protection=choice["protection"])
                    np.testing.assert_array_equal(by_hand, ours)
                q = self.run_program(QUELLIX, "-q", "--auto", src, self.path("q2.png"))
                self.assertEqual((q.returncode, q.stderr), (0, ""))

    def test_the_same_choice_for_every_sample_type(self):
        # One picture as uint8, uint16 and float: the module sees the same 16-bit-scaled
        # samples for the last two, and the choice is that of the picture, not of its type.
        with Image.open(SAMPLE) as im:
            array = np.asarray(im.convert("L"))
        choices = [quellix.suggest_parameters(a) for a in
                   (array, array.astype(np.uint16) * 257, array.astype(np.float32) / 255)]
        self.assertEqual({c["mode"] for c in choices}, {"screen"})
        self.assertEqual(choices[1], choices[2])
        peaks = choices[0]["peaks"]
        self.assertTrue(any(abs(p["period"] - 5.0) < 0.2 for p in peaks), peaks[:5])

    def test_the_tuning_sheet_adds_the_chosen_row(self):
        with Image.open(SAMPLE) as im:
            reason = quellix.suggest_parameters(np.asarray(im))["reason"]
        r = self.run_program(QUELLIX, "--tuning-sheet", self.path("s.png"), "--vary", "acceptance=60", "--auto",
                             SAMPLE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("2 rows", r.stdout)
        self.assertIn("auto: " + reason, r.stderr)
        with Image.open(self.path("s.png")) as sheet:
            one = self.run_program(QUELLIX, "--tuning-sheet", self.path("one.png"), "--vary", "acceptance=60",
                                   SAMPLE)
            self.assertEqual(one.returncode, 0, one.stderr)
            with Image.open(self.path("one.png")) as single:
                self.assertGreater(sheet.size[1], single.size[1])  # one row more

    def test_bad_requests(self):
        a = np.zeros((32, 32), np.uint8)
        for bad in ("yes", 1, None):
            with self.assertRaises(ValueError):
                quellix.remove_patterns(a, auto=bad)
        for array in (np.zeros((4, 4, 2), np.uint8), np.zeros((8, 8), np.int64), np.full((8, 8), 2.0)):
            with self.assertRaises(ValueError):
                quellix.suggest_parameters(array)
        with self.assertRaises(ValueError):
            quellix.suggest_parameters(a, threads=-1)
        src = self.path("a.png")
        Image.fromarray(a).save(src)
        for program, extra in ((QUELLIX, ["--acceptance", "70"]), (QUELLIX, ["--dialog"]),
                               (CLI, ["--protection", "4"]), (CLI, ["--dialog"])):
            r = self.run_program(program, "--auto", *extra, src, self.path("o.png"))
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("--auto chooses the values itself", r.stderr)
            self.assertFalse(os.path.exists(self.path("o.png")))


if __name__ == "__main__":
    unittest.main()
