"""quellix-direct as a user runs it, on real image files (checked with OpenImageIO's iinfo)."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CLI = os.environ.get("QUELLIX_DIRECT", os.path.join(ROOT, "build", "quellix-direct"))
QUELLIX = os.path.join(os.path.dirname(CLI), "quellix")
SAMPLE = os.path.join(ROOT, "resources", "sample", "coffee-halftone.png")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import image_files as img  # noqa: E402


def catches(pid, sig):
    """Whether the process has a handler for the signal (SigCgt in /proc)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) >> (sig.value - 1) & 1)
    except OSError:
        pass
    return False


class Cli(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quellix-cli-")
        self.env = dict(os.environ, TMPDIR=self.tmp.name)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)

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
                leftovers = [n for n in os.listdir(self.tmp.name) if ".tmp-" in n or ".quellix-" in n]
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

    def test_quiet_leaves_out_the_notes_but_not_the_errors(self):
        w, h = 16, 12
        src = self.path("two.gray")
        (np.arange(2 * w * h) % 7 * 30).astype(np.uint8).tofile(src)
        outputs = {}
        for quiet in ([], ["-q"]):
            out = self.path("out%d.gray" % len(quiet))
            r = self.run_cli(*quiet, "--frames", str(w), str(h), "1", "0", "5", src, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            if quiet:
                self.assertEqual(r.stderr, "")
            else:
                self.assertIn("note: ", r.stderr)
            with open(out, "rb") as f:
                outputs[bool(quiet)] = f.read()
        self.assertEqual(outputs[True], outputs[False])
        r = self.run_cli("-q", "--frames", str(w), str(h), "1", "4", "5", src, self.path("none.gray"))
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.startswith("quellix-direct: "), r.stderr)

    def test_samples_left_alone_come_back_exact(self):
        """Acceptance 0 filters nothing: every 16-bit value, every colour under a low alpha
        comes back as it was read."""
        every = np.arange(65536, dtype=np.uint16).reshape(256, 256)
        rgb = np.stack([every, every[::-1], every.T], axis=2)
        rgba = np.random.default_rng(3).integers(0, 256, (64, 64, 4), dtype=np.uint8)
        rgba[:, :, 3] = np.arange(64 * 64).reshape(64, 64) % 3  # 0, 1, 2: colour a premultiply would lose
        for name, arr in (("gray16", every), ("rgb16", rgb), ("rgba8", rgba)):
            for ext in ("png", "tif"):
                with self.subTest(name, ext=ext):
                    src, out = self.path(name + "." + ext), self.path(name + "-out." + ext)
                    img.save(src, arr)
                    r = self.run_cli("--acceptance", "0", src, out)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    got = img.load(out)
                    want = arr if arr.ndim == 3 else arr[:, :, None]
                    self.assertEqual(got.dtype, want.dtype)
                    self.assertEqual(int(np.count_nonzero(got != want)), 0)

    def test_lab_goes_through_as_in_quellix(self):
        """Lab TIFF is filtered as three planes and written back as Lab, with quellix's pixels."""
        for dtype in (np.uint8, np.uint16):
            with self.subTest(dtype.__name__):
                h, w = 96, 96
                top = np.iinfo(dtype).max
                y, x = np.mgrid[0:h, 0:w]
                lab = np.zeros((h, w, 3), dtype)
                lab[:, :, 0] = ((0.5 + 0.3 * ((x // 2 + y // 2) % 2)) * top).astype(dtype)
                lab[:, :, 1] = (x % 7).astype(dtype)  # small signed a and b around neutral
                lab[:, :, 2] = (y % 5).astype(dtype)
                src = self.path("lab.tif")
                img.write_plain_tiff(src, lab, photometric=8)
                a, b = self.path("direct.tif"), self.path("host.tif")
                r = self.run_cli(src, a)
                self.assertEqual(r.returncode, 0, r.stderr)
                q = subprocess.run([QUELLIX, "-q", src, b], env=self.env, capture_output=True, text=True)
                self.assertEqual(q.returncode, 0, q.stderr)
                self.assertEqual(img.info(a).get("tiff:PhotometricInterpretation"), "8")
                self.assertTrue(np.array_equal(img.read_plain_tiff(a), img.read_plain_tiff(b)))
                self.assertFalse(np.array_equal(img.read_plain_tiff(a), lab))

    def test_statuses_say_what_went_wrong(self):
        out = self.path("out.png")
        frames = self.path("frames.gray")
        np.zeros(3 * 16 * 16, np.uint8).tofile(frames)
        cmyk8, cmyk16, flt = self.path("cmyk8.tif"), self.path("cmyk16.tif"), self.path("float.tif")
        img.write_plain_tiff(cmyk8, np.full((8, 8, 4), 100, np.uint8), photometric=5)
        img.write_plain_tiff(cmyk16, np.full((8, 8, 4), 1000, np.uint16), photometric=5)
        img.save(flt, np.full((8, 8, 3), 100, np.uint8), extra=["-d", "float"])
        big = self.path("big.png")
        img.png_header_only(big, 100000, 100000)
        text = self.path("notes.txt")
        open(text, "w").write("not an image\n")
        cases = [
            ("missing input", 4, [self.path("nothing.png"), out]),
            ("not an image", 4, [text, out]),
            ("bad option", 2, [SAMPLE, out, "--acceptance", "101"]),
            ("NaN notch radius", 2, [SAMPLE, out, "--notch-radius", "nan"]),
            ("NaN protection", 2, [SAMPLE, out, "--protection", "NaN"]),
            ("NaN protection for frames", 2, ["--protection", "nan", "--frames", "16", "16", "1", "0", "0",
                                              frames, out]),
            ("bad module", 3, [SAMPLE, out, "--module", self.path("none.8bf")]),
            ("8-bit CMYK", 5, [cmyk8, out]),
            ("16-bit CMYK", 5, [cmyk16, self.path("out.tif")]),
            ("floating point", 5, [flt, self.path("out.tif")]),
            ("declared 100000 x 100000", 10, [big, out]),
            ("dialog without display", 7, ["--dialog", SAMPLE, out]),
            ("frames over 16000", 10, ["--frames", "16001", "4", "1", "0", "0", frames, out]),
            ("frames that wrap 32 bits", 10, ["--frames", "2147426893", "1431693603", "6", "0", "0", frames, out]),
            ("frames not integers", 2, ["--frames", "16", "16", "1", "0", "x", frames, out]),
            ("FIRST past the end", 2, ["--frames", "16", "16", "1", "3", "4", frames, out]),
            ("OUT is IN", 2, ["--frames", "16", "16", "1", "0", "0", frames, frames]),
        ]
        before = open(frames, "rb").read()
        for name, status, args in cases:
            with self.subTest(name):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                for o in (out, self.path("out.tif")):
                    self.assertFalse(os.path.exists(o), name + ": " + o + " written")
                self.assertEqual(open(frames, "rb").read(), before)
        self.assertIn("Exit status", self.run_cli("--help").stdout)

    def test_both_programs_replace_an_input_in_place_as_their_help_says(self):
        for program in (CLI, QUELLIX):
            with self.subTest(program=os.path.basename(program)):
                src, ref = self.path("in-place.png"), self.path("elsewhere.png")
                img.save(src, img.load(SAMPLE))
                r = subprocess.run([program, src, ref], env=self.env, capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                r = subprocess.run([program, src, src], env=self.env, capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(np.array_equal(img.load(src), img.load(ref)), "not the result of the run")
                self.assertEqual(sorted(os.listdir(self.tmp.name)), sorted(
                    n for n in os.listdir(self.tmp.name) if ".quellix-" not in n), "a temporary was left")
                helped = " ".join(subprocess.run([program, "--help"], env=self.env, capture_output=True,
                                                 text=True).stdout.split())
                self.assertIn("may name", helped)
                self.assertIn("the result replaces it", helped)
                self.assertNotIn("OUT naming IN)", helped)
                os.unlink(src)
                os.unlink(ref)

    def test_outputs_with_the_longest_names_are_written(self):
        # Every name the folder takes (up to 255 bytes) is written: the temporary beside it
        # must not be the one that is too long.
        src = self.path("in.png")
        img.save(src, img.load(SAMPLE)[:64, :64])
        for program in (CLI, QUELLIX):
            for length in (221, 222, 255):
                with self.subTest(program=os.path.basename(program), length=length):
                    out = self.path("o" * (length - 4) + ".png")
                    r = subprocess.run([program, src, out], env=self.env, capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(img.load(out).shape, (64, 64, 3))
                    self.assertEqual([n for n in os.listdir(self.tmp.name) if ".quellix-" in n], [])
                    os.unlink(out)

    def test_dialog_without_a_display_is_refused_alike_by_both_programs(self):
        # Qt given a platform without a screen (linuxfb with no framebuffer here) would end the
        # process; both programs refuse first, with the same status and words.
        out = self.path("out.png")
        frames = self.path("frames.gray")
        np.zeros(16 * 16, np.uint8).tofile(frames)
        environments = [
            ("nothing set", {}),
            ("xcb without DISPLAY", {"QT_QPA_PLATFORM": "xcb"}),
            ("wayland without WAYLAND_DISPLAY", {"QT_QPA_PLATFORM": "wayland"}),
            ("linuxfb", {"QT_QPA_PLATFORM": "linuxfb"}),
            ("linuxfb with a device named", {"QT_QPA_PLATFORM": "linuxfb:fb=/dev/fb0"}),
            ("eglfs", {"QT_QPA_PLATFORM": "eglfs"}),
            ("offscreen, where nobody can answer", {"QT_QPA_PLATFORM": "offscreen", "DISPLAY": ":0"}),
            ("minimal", {"QT_QPA_PLATFORM": "minimal"}),
        ]
        runs = [
            ("quellix", [QUELLIX, "--dialog", SAMPLE, out]),
            ("quellix-direct", [CLI, "--dialog", SAMPLE, out]),
            ("quellix-direct frames", [CLI, "--dialog", "--frames", "16", "16", "1", "0", "0", frames, out]),
        ]
        for env_name, extra in environments:
            words = set()
            for prog, argv in runs:
                with self.subTest(env=env_name, program=prog):
                    r = subprocess.run(argv, env=dict(self.env, **extra), capture_output=True, text=True,
                                       timeout=60)
                    self.assertEqual(r.returncode, 7, r.stderr)
                    lines = r.stderr.strip().splitlines()
                    self.assertEqual(len(lines), 1, r.stderr)
                    name, _, text = lines[0].partition(": ")
                    self.assertEqual(name, os.path.basename(argv[0]))
                    self.assertIn("DISPLAY", text)
                    words.add(text)
                    self.assertFalse(os.path.exists(out), out + " written")
            with self.subTest(env=env_name, program="all"):
                self.assertEqual(len(words), 1, words)

    def test_signals_end_the_run_without_writing(self):
        src = self.path("large.png")
        img.save(src, np.random.default_rng(5).integers(0, 256, (3000, 3000), dtype=np.uint8))
        out = self.path("large-out.png")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(sig.name):
                # One thread, so that the whole job outlasts the pause below on any machine.
                p = subprocess.Popen([CLI, "--threads", "1", src, out], env=self.env, stderr=subprocess.PIPE,
                                     text=True)
                # Once the program catches the signal (its handlers are in place), somewhere in
                # reading, filtering or writing.
                while p.poll() is None and not catches(p.pid, sig):
                    time.sleep(0.01)
                time.sleep(0.2)
                p.send_signal(sig)
                _, err = p.communicate(timeout=600)
                self.assertEqual(p.returncode, 128 + sig.value, err)
                self.assertIn("nothing written", err)
                self.assertFalse(os.path.exists(out))
                self.assertEqual([n for n in os.listdir(self.tmp.name) if ".quellix-" in n], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
