"""Both programs in shell pipes ("-" for standard input and output), their --version, and the
order in which they look for the module."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DIRECT = os.environ.get("QUELLIX_DIRECT", os.path.join(ROOT, "build", "quellix-direct"))
QUELLIX = os.path.join(os.path.dirname(DIRECT), "quellix")
SAMPLE = os.path.join(ROOT, "resources", "sample", "coffee-halftone.png")
MODULE = os.environ.get("QUELLIX_MODULE", os.path.join(os.path.dirname(DIRECT), "Quellix64.8bf"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import image_files as img  # noqa: E402


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return next(l for l in f if l.startswith("project(Quellix VERSION ")).split()[2]


def screened(h=48, w=64, rgb=False, shift=0):
    y, x = np.mgrid[0:h, 0:w]
    plane = np.clip(118 + 30 * np.cos(2 * np.pi * (x + 2 * y) / 5.0) + x / 4 + shift, 0, 255)
    page = np.round(plane).astype(np.uint8)
    return np.stack([page, page[::-1], page[:, ::-1]], axis=2) if rgb else page


class Pipes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quellix-pipes-")
        self.env = dict(os.environ, TMPDIR=self.tmp.name, QUELLIX_MODULE=MODULE)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.png = self.path("in.png")
        img.save(self.png, screened(rgb=True)[:, :, :])

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def shell(self, command):
        return subprocess.run(["bash", "-o", "pipefail", "-c", command], env=self.env,
                              capture_output=True, timeout=120)

    def test_image_through_a_pipe_is_the_file_run(self):
        for prog in (QUELLIX, DIRECT):
            with self.subTest(os.path.basename(prog)):
                name = os.path.basename(prog)
                ref = self.path(name + "-ref.png")
                subprocess.run([prog, self.png, ref], env=self.env, check=True, capture_output=True)
                # Format from the first bytes on the way in, the input's format on the way out.
                r = self.shell(f"cat {self.png} | {prog} - - | cat > {self.path(name + '-piped')}")
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(ref, "rb") as a, open(self.path(name + "-piped"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
                # --output-format for standard output, read back by OpenImageIO.
                r = self.shell(f"{prog} {self.png} - --output-format tiff > {self.path(name + '.tif')}")
                self.assertEqual(r.returncode, 0, r.stderr)
                np.testing.assert_array_equal(img.load(self.path(name + ".tif")), img.load(ref))

    def test_output_format_names_the_batch_outputs(self):
        ref = self.path("ref.png")
        subprocess.run([QUELLIX, self.png, ref], env=self.env, check=True, capture_output=True)
        tif = self.path("second.tif")
        img.save(tif, img.load(self.png))
        for fmt, ext, magic in (("tiff", ".tif", (b"II*\0", b"MM\0*")), ("jpeg", ".jpg", (b"\xff\xd8",))):
            with self.subTest(fmt):
                out = self.path("out-" + fmt)
                r = subprocess.run([QUELLIX, "-q", "--output-dir", out, "--output-format", fmt, self.png, tif],
                                   env=self.env, capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(sorted(os.listdir(out)), ["in" + ext, "second" + ext])
                for n in os.listdir(out):
                    with open(os.path.join(out, n), "rb") as f:
                        self.assertTrue(f.read(4).startswith(magic), n)
        np.testing.assert_array_equal(img.load(self.path("out-tiff/in.tif")), img.load(ref))
        # Two inputs that one format would give the same name are refused before anything runs.
        clash = self.path("ref.tif")
        img.save(clash, img.load(self.png))
        r = subprocess.run([QUELLIX, "-q", "--output-dir", self.path("clash"), "--output-format", "png",
                            ref, clash], env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("collide", r.stderr)
        self.assertFalse(os.path.exists(self.path("clash/ref.png")))

    def test_pipe_failures_are_said_with_their_status(self):
        cases = [
            # (command, status, words in the message)
            (f"{QUELLIX} - out.png < /dev/null", 4, "standard input is empty"),
            (f"{QUELLIX} - out.png <<< 'not an image'", 4, "standard input"),
            # Larger than a pipe holds, so that the reader is gone before the end.
            (f"{QUELLIX} {SAMPLE} - | head -c 10 > /dev/null", 6, "broken pipe"),
            (f"{DIRECT} {SAMPLE} - | head -c 10 > /dev/null", 6, "broken pipe"),
            (f"{QUELLIX} {self.png} - --output-format nosuch > x", 2, "nosuch"),
            (f"{QUELLIX} - --output-dir d < {self.png}", 2, "--output-dir"),
            (f"{DIRECT} {self.png} - > /dev/full", 6, "standard output"),
        ]
        for command, status, words in cases:
            with self.subTest(command):
                r = subprocess.run(["bash", "-c", f"cd {self.tmp.name} && {command}; "
                                    "echo ${PIPESTATUS[0]} >&2"], env=self.env,
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(int(r.stderr.strip().splitlines()[-1]), status, r.stderr)
                self.assertIn(words, r.stderr)
                self.assertFalse(os.path.exists(self.path("out.png")))

    def test_raw_frames_between_two_tools(self):
        frames = [screened(shift=i) for i in range(5)]
        for fmt, data in ((1, frames), (-2, [(f.astype(np.uint16) * 128) for f in frames])):
            with self.subTest(format=fmt):
                raw = self.path(f"frames{fmt}.raw")
                whole = b"".join(f.tobytes() for f in data)
                # A short last frame, as a video tool cut off mid-frame leaves.
                with open(raw, "wb") as f:
                    f.write(whole + data[0].tobytes()[:700])
                ref = self.path(f"ref{fmt}.raw")
                args = f"--acceptance 95 --notch-radius 3 --frames 64 48 {fmt} 1 9"
                subprocess.run([DIRECT, *args.split(), raw, ref], env=self.env, check=True,
                               capture_output=True)
                piped = self.path(f"piped{fmt}.raw")
                r = self.shell(f"cat {raw} | {DIRECT} {args} - - | cat > {piped}")
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(ref, "rb") as a, open(piped, "rb") as b:
                    got = b.read()
                    self.assertTrue(a.read() == got, "the piped frames differ from the file run")
                self.assertEqual(len(got), 5 * len(data[0].tobytes()))
                self.assertTrue(got[:len(data[1].tobytes())] != data[1].tobytes(), "nothing was filtered")
                # Standard input into a file, written safely like any other.
                out = self.path(f"to-file{fmt}.raw")
                r = self.shell(f"cat {raw} | {DIRECT} {args} - {out}")
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as b:
                    self.assertTrue(b.read() == got, "the frames written to a file differ")
        r = self.shell(f"head -c 100 {raw} | {DIRECT} --frames 64 48 1 3 4 - - > /dev/null")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"past its end", r.stderr)


    def test_frames_to_and_from_named_streams(self):
        # FIFOs and devices are written and read as they come, a link is written through, and
        # only the input itself is refused as the output. Every waiting end is bounded in time.
        raw = self.path("in.raw")
        with open(raw, "wb") as f:
            f.write(b"".join(screened(shift=i).tobytes() for i in range(4)))
        args = "--frames 64 48 1 0 3"
        ref = self.path("ref.raw")
        subprocess.run([DIRECT, *args.split(), raw, ref], env=self.env, check=True, capture_output=True)
        with open(ref, "rb") as f:
            want = f.read()
        run = f"timeout 30 {DIRECT} {args}"
        # The FIFO opens inside the bounded command, whose own output is not the test's pipe.
        feed = "mkfifo fin && { timeout 20 sh -c 'cat in.raw > fin' >/dev/null 2>&1 & } &&"
        drain = "mkfifo fout && { timeout 20 sh -c 'cat fout > got' >/dev/null 2>&1 & } &&"
        cases = [  # command, status, file holding the frames afterwards (None: not checked)
            (f"{feed} {run} fin out.raw", 0, "out.raw"),
            (f"{drain} {run} in.raw fout && wait", 0, "got"),
            (f"{run} in.raw /dev/null", 0, None),
            (f"echo old > victim && ln -s victim out.raw && {run} in.raw out.raw && test -L out.raw", 0,
             "victim"),
            (f"ln -s in.raw out.raw && {run} in.raw out.raw", 2, None),
            (f"mkfifo fin && {run} fin fin", 2, None),
        ]
        for command, status, holder in cases:
            with self.subTest(command):
                for name in ("fin", "fout", "got", "out.raw", "victim"):
                    if os.path.lexists(self.path(name)):
                        os.remove(self.path(name))
                r = subprocess.run(["bash", "-c", f"cd {self.tmp.name} && {command}"], env=self.env,
                                   capture_output=True, timeout=60)
                self.assertEqual(r.returncode, status, r.stderr)
                if holder:
                    with open(self.path(holder), "rb") as f:
                        self.assertTrue(f.read() == want, "the frames differ from the file run")
                with open(raw, "rb") as f:
                    self.assertEqual(len(f.read()), 4 * 64 * 48, "the input was touched")


class VersionAndModule(unittest.TestCase):
    def test_version_is_the_project_version(self):
        for prog in (QUELLIX, DIRECT):
            with self.subTest(prog):
                r = subprocess.run([prog, "--version"], capture_output=True, text=True)
                self.assertEqual((r.returncode, r.stdout.strip()),
                                 (0, f"{os.path.basename(prog)} {project_version()}"))
        r = subprocess.run([QUELLIX, "--info", "--module", MODULE], capture_output=True, text=True)
        self.assertIn(f"release       {project_version()}", r.stdout)

    def test_module_is_found_by_option_then_environment_then_beside(self):
        with tempfile.TemporaryDirectory(prefix="quellix-lookup-") as tmp:
            # The programs and their image-file library alone in a folder, with the module
            # neither beside them nor installed.
            lone = os.path.join(tmp, "bin")
            os.mkdir(lone)
            for prog in (QUELLIX, DIRECT, os.path.join(os.path.dirname(QUELLIX), "libquellix-files.so")):
                shutil.copy(prog, lone)
            src = os.path.join(tmp, "in.png")
            img.save(src, screened())
            env = dict(os.environ, TMPDIR=tmp)
            env.pop("QUELLIX_MODULE", None)
            missing = os.path.join(tmp, "nowhere", "Quellix64.8bf")
            for name in ("quellix", "quellix-direct"):
                prog = os.path.join(lone, name)
                with self.subTest(name):
                    out = os.path.join(tmp, name + ".png")
                    r = subprocess.run([prog, src, out], env=env, capture_output=True, text=True)
                    self.assertEqual(r.returncode, 3)
                    self.assertIn(os.path.join(lone, "Quellix64.8bf"), r.stderr)
                    r = subprocess.run([prog, src, out], env=dict(env, QUELLIX_MODULE=missing),
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, 3)
                    self.assertIn(missing, r.stderr)
                    r = subprocess.run([prog, "--module", MODULE, src, out],
                                       env=dict(env, QUELLIX_MODULE=missing), capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    r = subprocess.run([prog, src, out], env=dict(env, QUELLIX_MODULE=MODULE),
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
