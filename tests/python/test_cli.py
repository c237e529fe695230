"""quellix-direct as a user runs it, on real image files (checked with OpenImageIO's iinfo)."""
import os
import subprocess
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CLI = os.environ.get("QUELLIX_DIRECT", os.path.join(ROOT, "build", "quellix-direct"))
SAMPLE = os.path.join(ROOT, "resources", "sample", "coffee-halftone.png")


class Cli(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quellix-cli-")
        self.env = dict(os.environ, TMPDIR=self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def run_cli(self, *args):
        return subprocess.run([CLI, *args], env=self.env, capture_output=True, text=True,
                              timeout=600)

    def info(self, path):
        out = subprocess.run(["iinfo", path], capture_output=True, text=True, check=True).stdout
        return out.split(":", 1)[1].strip()

    def test_help_shows_an_example(self):
        r = self.run_cli("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("quellix-direct scan.png clean.png", r.stdout)

    def test_sample_is_filtered_into_the_same_format(self):
        for ext, args in ((".png", []), (".tif", ["--acceptance", "70", "--notch-radius", "3"])):
            with self.subTest(ext=ext):
                src = SAMPLE
                if ext != ".png":
                    src = self.path("sample16" + ext)
                    subprocess.run(["oiiotool", SAMPLE, "-d", "uint16", "-o", src], check=True)
                out = self.path("out" + ext)
                r = self.run_cli(src, out, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.info(out).split(","), self.info(src).split(","))
                leftovers = [n for n in os.listdir(self.tmp.name) if ".tmp-" in n]
                self.assertEqual(leftovers, [])

    def test_errors_are_one_line_and_fail(self):
        out = self.path("out.png")
        cases = [
            ("acceptance", [SAMPLE, out, "--acceptance", "101"]),
            ("radius", [SAMPLE, out, "--notch-radius", "0.5"]),
            ("protection", [SAMPLE, out, "--protection", "200"]),
            ("not a number", [SAMPLE, out, "--acceptance", "lots"]),
            ("missing file", [self.path("nothing.png"), out]),
            ("not an image", [__file__, out]),
            ("no output", [SAMPLE]),
            ("bad module", [SAMPLE, out, "--module", self.path("none.8bf")]),
            ("frames format", ["--frames", "4", "4", "5", "0", "0", SAMPLE, out]),
        ]
        for name, args in cases:
            with self.subTest(name):
                r = self.run_cli(*args)
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertTrue(r.stderr.startswith("quellix-direct: "), r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_frames_writes_the_chosen_frames(self):
        w, h = 32, 24
        frames = np.stack([np.full((h, w), 40 * (i + 1), np.uint8) for i in range(5)])
        frames[:, ::2, :] += 10  # a pattern every frame carries
        src, out = self.path("in.gray"), self.path("out.gray")
        frames.tofile(src)
        r = self.run_cli("--frames", str(w), str(h), "1", "1", "3", src, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = np.fromfile(out, np.uint8)
        self.assertEqual(got.size, 3 * w * h)
        means = got.reshape(3, h, w).mean(axis=(1, 2))
        np.testing.assert_allclose(means, frames[1:4].mean(axis=(1, 2)), atol=3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
