"""The report in a restorer's terms: the pattern found (kind, period, angle, lpi), the residual
pattern energy after the run and the warning for a mask that acts as a low-pass, from
quellix --report and from quellix.analyse. Pictures are made here with numpy and written
with Pillow."""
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

LOWPASS = "of the spectrum is marked"


def made_picture(period=None, angle=0.0, h=600, w=700, seed=3):
    """A smooth picture with noise and, given a period, a dot screen of two cosines at
    `angle` and `angle` + 90 degrees (counter-clockwise, rows downwards)."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    base = 128 + 30 * np.sin(x / 90.0) + 25 * np.cos(y / 70.0) + rng.normal(0, 3, (h, w))
    if period:
        t = np.deg2rad(angle)
        u = x * np.cos(t) - y * np.sin(t)
        v = x * np.sin(t) + y * np.cos(t)
        base += 35 * (np.cos(2 * np.pi * u / period) + np.cos(2 * np.pi * v / period))
    return np.clip(np.rint(base), 0, 255).astype(np.uint8)


def angle_gap(a, b):
    d = abs(a - b) % 180
    return min(d, 180 - d)


class ReportTerms(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quellix-report-")
        self.env = dict(os.environ, TMPDIR=self.tmp.name)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        os.environ["TMPDIR"] = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def report(self, src, *args):
        out = os.path.join(self.tmp.name, "r.json")
        r = subprocess.run([QUELLIX, "-q", *args, "--report", out, src, os.path.join(self.tmp.name, "o.png")],
                           env=self.env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            return json.load(f), r.stderr

    def save(self, name, array, dpi=None):
        path = os.path.join(self.tmp.name, name)
        Image.fromarray(array).save(path, **({"dpi": (dpi, dpi)} if dpi else {}))
        return path

    def test_screen_period_angle_lpi_and_what_is_left(self):
        # (period, angle, --dpi, resolution in the file, lpi expected from)
        cases = [(6.0, 20.0, 600, None, 600), (5.0, 35.0, None, 400, 400), (6.0, 20.0, 300, 400, 300),
                 (5.0, 35.0, None, None, None)]
        for period, angle, dpi, file_dpi, lpi_dpi in cases:
            with self.subTest(period=period, angle=angle, dpi=dpi, file_dpi=file_dpi):
                src = self.save("screen.png", made_picture(period, angle), file_dpi)
                report, _ = self.report(src, *(["--dpi", str(dpi)] if dpi else []))
                pattern = report["pattern"]
                self.assertNotEqual(pattern["kind"], "none")
                top = pattern["peaks"][0]
                self.assertAlmostEqual(top["period_px"], period, delta=0.1 * period)
                self.assertLess(min(angle_gap(top["angle_deg"], angle), angle_gap(top["angle_deg"], angle + 90)), 2.0)
                if lpi_dpi:
                    self.assertAlmostEqual(pattern["dpi"], lpi_dpi, delta=0.5)
                    self.assertAlmostEqual(top["lpi"], lpi_dpi / top["period_px"], delta=0.01)
                else:
                    self.assertIsNone(pattern["dpi"])
                    self.assertIsNone(top["lpi"])
                # The defaults take the screen: well under a tenth of its energy is left.
                self.assertLess(pattern["residual_energy_share"], 0.1)

    def test_clean_picture_reports_no_pattern(self):
        report, _ = self.report(self.save("clean.png", made_picture()), "--dpi", "300")
        self.assertEqual(report["pattern"]["kind"], "none")
        self.assertEqual(report["pattern"]["peaks"], [])
        self.assertIsNone(report["pattern"]["residual_energy_share"])

    def test_warning_for_a_low_pass_and_not_for_the_defaults(self):
        # (values, warned)
        for args, warned in [([], False), (["--acceptance", "100", "--protection", "40"], True),
                             (["--acceptance", "90", "--protection", "12", "--notch-radius", "4"], True)]:
            with self.subTest(args=args):
                report, stderr = self.report(SAMPLE, *args)
                self.assertEqual(report["warning"] is not None, warned)
                self.assertEqual(report["marked_share"] > 0.1, warned)
                self.assertEqual(stderr.count(LOWPASS), 1 if warned else 0, stderr)
                # The pattern is the input's whatever the values: the sample's 5-pixel screen.
                self.assertEqual(report["pattern"]["kind"], "screen")
                self.assertAlmostEqual(report["pattern"]["peaks"][0]["period_px"], 5.0, delta=0.3)

    def test_bad_dpi_is_refused_and_nothing_written(self):
        out = os.path.join(self.tmp.name, "o.png")
        for value in ("0", "-3", "abc", "nan"):
            with self.subTest(dpi=value):
                r = subprocess.run([QUELLIX, "-q", "--dpi", value, SAMPLE, out], env=self.env,
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("--dpi", r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_analyse_gives_the_report_fields(self):
        image = made_picture(6.0, 20.0)
        src = self.save("screen.png", image)
        report, _ = self.report(src, "--dpi", "600")
        a = quellix.analyse(image, dpi=600)
        self.assertAlmostEqual(a["marked_share"], report["marked_share"], places=9)
        self.assertEqual(a["warning"], report["warning"])
        got, want = a["pattern"], report["pattern"]
        self.assertEqual(got["kind"], want["kind"])
        self.assertEqual(got["sentence"], want["sentence"])
        self.assertEqual(len(got["peaks"]), len(want["peaks"]))
        for g, w in zip(got["peaks"], want["peaks"]):
            for key in ("period_px", "angle_deg", "lpi"):
                self.assertAlmostEqual(g[key], w[key], places=4)
        self.assertAlmostEqual(got["residual_energy_share"], want["residual_energy_share"],
                               delta=1e-6 + 1e-6 * want["residual_energy_share"])
        with self.assertRaises(ValueError):
            quellix.analyse(image, dpi=0)


if __name__ == "__main__":
    unittest.main()
