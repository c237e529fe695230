"""The made cases' generator: screens ink the share of each cell that the picture asks for,
the truth of a halftone keeps nothing of its screen (measured with numpy's FFT), the sets
share no photo, and a small set is made whole."""
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_cases as mc  # noqa: E402


def amplitude_at(picture, period, angle_deg):
    """The spectrum's amplitude at the screen's fundamental, over the mean."""
    f = np.abs(np.fft.fft2(picture - picture.mean()))
    h, w = picture.shape
    t = np.radians(angle_deg)
    ky, kx = round(h * np.sin(t) / period) % h, round(w * np.cos(t) / period) % w
    return f[ky, kx] / (h * w)


class MakeCases(unittest.TestCase):
    def test_a_screen_inks_the_coverage_asked_for(self):
        rng = np.random.default_rng(1)
        for coverage in (0.1, 0.35, 0.5, 0.8):
            for period, angle in ((4.0, 45.0), (3.0, 15.0), (7.0, 0.0)):
                plane = mc.halftone_plane(np.full((96, 96), coverage), period, angle, rng)
                self.assertAlmostEqual(plane.mean(), coverage, delta=0.02, msg=(coverage, period, angle))

    def test_the_truth_keeps_nothing_of_the_screen(self):
        rng = np.random.default_rng(2)
        y, x = np.mgrid[0:128, 0:128]
        gray = 0.5 + 0.3 * np.sin(x / 20.0) * np.cos(y / 17.0)
        printed, contone = mc.print_gray(gray, 4.0, 0.0, rng)
        self.assertGreater(amplitude_at(printed, 4.0, 0.0), 0.05)
        self.assertLess(amplitude_at(mc.low_pass(contone, 4.0), 4.0, 0.0), 1e-3)
        # The print averages to its picture: the screen is all the difference.
        self.assertLess(abs(mc.low_pass(printed, 4.0) - mc.low_pass(contone, 4.0)).mean(), 0.02)

    def test_the_sets_share_no_photo(self):
        def photos(cfg):
            return set(cfg["colour"] + cfg["gray"] + cfg["stripes"] + [cfg["texture"], cfg["page"]]) - {None}
        names = list(mc.SETS)
        for i, a in enumerate(names):
            for b in names[i + 1:]:
                self.assertEqual(photos(mc.SETS[a]) & photos(mc.SETS[b]), set(), (a, b))
                self.assertNotEqual(mc.SETS[a]["seed"], mc.SETS[b]["seed"])

    def test_a_set_is_made_whole(self):
        with tempfile.TemporaryDirectory() as out:
            listing = mc.write_set(out, "heldout-b", small=True)
            self.assertEqual({c["kind"] for c in listing}, {"halftone", "moire", "stripes", "clean"})
            from PIL import Image
            for c in listing:
                with Image.open(os.path.join(out, "heldout-b", c["input"])) as a, \
                        Image.open(os.path.join(out, "heldout-b", c["truth"])) as t:
                    self.assertEqual(a.size, t.size, c["name"])
                    if c["kind"] == "clean":
                        self.assertTrue((np.asarray(a) == np.asarray(t)).all(), c["name"])


if __name__ == "__main__":
    unittest.main()
