#!/usr/bin/python3
"""The document reader and writer both programs share, as a hostile or careless user meets it:
crafted headers, files that are not regular, full disks, planted links, metadata that would
steer the encoder. Every case runs quellix and quellix-direct alike."""
import argparse
import base64
import glob
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import numpy as np

ap = argparse.ArgumentParser()
ap.add_argument("--quellix", required=True)
ap.add_argument("--direct", required=True)
ap.add_argument("--oiiotool", default="oiiotool")
ap.add_argument("--sanitized", action="store_true", help="the programs carry ASan: no address-space limit")
ARGS, rest = ap.parse_known_args()
os.environ["OIIOTOOL"] = ARGS.oiiotool
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_files as img  # noqa: E402

PROGRAMS = {"quellix": [ARGS.quellix, "-q"], "quellix-direct": [ARGS.direct]}
# Long enough for any honest run here; a program that hangs on a FIFO fails instead of
# stopping the suite.
GUARD = 120
RNG = np.random.default_rng(8)


def patterned(h, w, c, dtype=np.uint8):
    top = 255 if dtype == np.uint8 else 65535
    y, x = np.mgrid[0:h, 0:w]
    base = (0.5 + 0.3 * np.sin(x / 9.0) * np.cos(y / 13.0) + 0.15 * ((x + y) % 4 < 2)) * top
    a = np.repeat(base[:, :, None], c, axis=2) + RNG.integers(0, top // 50, (h, w, c))
    return np.clip(a, 0, top).astype(dtype)


def limits(fsize=None, address=None):
    def apply():
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        if address is not None and not ARGS.sanitized:
            resource.setrlimit(resource.RLIMIT_AS, (address, address))
    return apply


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quellix-docio-")
        self.env = dict(os.environ, TMPDIR=self.tmp)
        self.env.pop("OPENBLAS_NUM_THREADS", None)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def p(self, *names):
        return os.path.join(self.tmp, *names)

    def run_prog(self, prog, *args, preexec=None, guard=GUARD):
        try:
            return subprocess.run([*PROGRAMS[prog], *args], env=self.env, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, timeout=guard, preexec_fn=preexec)
        except subprocess.TimeoutExpired:
            self.fail("%s %s: still running after %d s" % (prog, " ".join(args), guard))

    def leftovers(self, folder):
        return [n for n in os.listdir(folder) if ".quellix-" in n or ".tmp-" in n]

    def expect_refusal(self, r, status, words=()):
        self.assertEqual(r.returncode, status, r.stderr)
        lines = r.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        for w in words:
            self.assertIn(w, r.stderr)


class CraftedHeaders(Base):
    """Declared sizes are checked before memory is taken; bad ones end with a message."""

    def test_huge_declared_sizes_are_over_the_size_limit(self):
        files = [
            ("150-byte TIFF 100000 x 100000", "big.tif", lambda p: img.tiff_header_only(p, 100000, 100000)),
            ("TIFF RGB16 100000 x 100000", "big16.tif", lambda p: img.tiff_header_only(p, 100000, 100000, 3, 16)),
            ("PNG IHDR 100000 x 100000", "big.png", lambda p: img.png_header_only(p, 100000, 100000)),
            ("JPEG SOF 65000 x 65000", "big.jpg", lambda p: img.jpeg_header_only(p, 65000, 65000, 3)),
        ]
        for name, file, make in files:
            path = self.p(file)
            make(path)
            self.assertLess(os.path.getsize(path), 400)
            for prog in PROGRAMS:
                with self.subTest(name, prog=prog):
                    out = self.p("out-" + file)
                    # Room for an honest refusal, not for gigabytes of zeros.
                    r = self.run_prog(prog, path, out, preexec=limits(address=2 << 30))
                    self.expect_refusal(r, 10, ["size limit"])
                    self.assertFalse(os.path.exists(out))

    def test_impossible_widths_end_with_a_message(self):
        files = [("width -1", 0xFFFFFFFF, 16), ("height -1", 16, 0xFFFFFFFF),
                 ("2^31-1 square", 0x7FFFFFFF, 0x7FFFFFFF), ("zero width", 0, 16)]
        for name, w, h in files:
            path = self.p("odd.tif")
            img.tiff_header_only(path, w, h)
            for prog in PROGRAMS:
                with self.subTest(name, prog=prog):
                    r = self.run_prog(prog, path, self.p("odd-out.tif"), preexec=limits(address=2 << 30))
                    self.assertIn(r.returncode, (4, 10), r.stderr)
                    self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                    self.assertFalse(os.path.exists(self.p("odd-out.tif")))


    def test_damaged_run_length_bmp_is_refused_not_decoded(self):
        # A 9 x 7 24-bit BMP that claims RLE8 compression, found by the document fuzz target:
        # OpenImageIO 2.4 reads it out of bounds and the program died of SIGSEGV.
        blob = ("eNpz8v3FAAYsZkBCA4g5gZgdiBkZJIAYC+C0Z2CIxQF0QAQDTvAfBvAJIUTgrCe45GKpDlIxhbA7DocQo6en"
                "FgMHkCEIZDODQxDEY/QFAiibCSjOAqRvATEzVA0LSIINymEFct4zsoDZbEBCCCoOwvYwDUAsBmUrAM1Z/x+q"
                "QQikkIlBBEh9AmJbqBomsHaIrn9gp4Lpf///34d7hgnmoRcgs14BmX5g3YwMwY4MRmR5CzO4cAclIghmNvz/"
                "j4wZMETwYwDZStPR")
        path = self.p("rle24.bmp")
        with open(path, "wb") as f:
            f.write(zlib.decompress(base64.b64decode(blob)))
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = self.run_prog(prog, path, self.p("rle-out.png"))
                self.expect_refusal(r, 4, ["damaged BMP"])
                self.assertFalse(os.path.exists(self.p("rle-out.png")))


class AddressSpaceLimits(Base):
    """Under ulimit -v, memory that runs out in the program ends it with a message and a status."""

    def test_every_limit_the_program_starts_under_ends_with_a_status(self):
        if ARGS.sanitized:
            self.skipTest("ASan reserves more address space than any limit here")
        sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "sample",
                              "coffee-halftone.png")
        for prog in PROGRAMS:
            refused = 0
            for mb in range(256, 2048, 16):
                limit = limits(address=mb << 20)
                # The image-file libraries are not loaded for these: no start-up of theirs can
                # fail or spin. (The guard catches a spin, it times nothing.)
                for what in ("--help", "--version", "--no-such-option"):
                    with self.subTest(prog=prog, mb=mb, what=what):
                        r = self.run_prog(prog, what, preexec=limit, guard=20)
                        self.assertEqual(r.returncode, 2 if what == "--no-such-option" else 0, r.stderr)
                out = self.p("limited.png")
                r = self.run_prog(prog, sample, out, preexec=limit)
                with self.subTest(prog=prog, mb=mb):
                    self.assertIn(r.returncode, (0, 3, 8, 10, 11), r.stderr)
                    if r.returncode:
                        self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                        self.assertFalse(os.path.exists(out))
                if r.returncode == 0:
                    os.unlink(out)
                    break
                refused += 1
            with self.subTest(prog=prog):
                self.assertGreater(refused, 0, "no limit left the program short of memory")


class ProcessLimits(Base):
    """Under ulimit -u, a library that cannot start its threads ends the run with a message and a
    status, never an abort."""

    def test_every_process_limit_ends_with_a_status(self):
        if os.geteuid() != 0:
            self.skipTest("needs a user of its own, whose process count is known (root makes one)")
        sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "sample",
                              "coffee-halftone.png")
        os.chmod(self.tmp, 0o777)
        src = self.p("in.png")
        shutil.copyfile(sample, src)
        os.chmod(src, 0o644)

        def limit(n):
            def apply():
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)  # root ignores the limit; nobody runs nothing else here
                resource.setrlimit(resource.RLIMIT_NPROC, (n, n))
            return apply

        for prog in PROGRAMS:
            refused = 0
            for n in (2, 3, 4, 6):
                out = self.p("limited-%d.png" % n)
                r = self.run_prog(prog, src, out, preexec=limit(n))
                with self.subTest(prog=prog, processes=n):
                    self.assertIn(r.returncode, (0, 8), r.stderr)
                    if r.returncode:
                        refused += 1
                        self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                        self.assertIn("image-file libraries", r.stderr)
                        self.assertFalse(os.path.exists(out))
            with self.subTest(prog=prog):
                self.assertGreater(refused, 0, "no limit left the program short of threads")


class LibraryThreads(Base):
    """The image-file libraries bring OpenBLAS, which starts a thread per core as it loads:
    a run starts no more threads than one where the user asked OpenBLAS for one."""

    def threads_while_reading(self, prog, extra_env):
        """Threads of `prog` reading an image from a pipe that has not delivered it yet, and
        whether OpenBLAS is in the process; then the image, and the run must succeed."""
        env = dict(self.env, **extra_env)
        src = self.p("for-pipe.png")
        img.save(src, patterned(48, 64, 3))
        with open(src, "rb") as f:
            image = f.read()
        out = self.p("from-pipe.png")
        p = subprocess.Popen([*PROGRAMS[prog], "-", out], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            # Loaded, and waiting for the first bytes on the pipe.
            deadline = time.monotonic() + GUARD
            while time.monotonic() < deadline:
                with open("/proc/%d/maps" % p.pid) as f:
                    maps = f.read()
                with open("/proc/%d/wchan" % p.pid) as f:
                    waiting = "pipe" in f.read()
                if "libquellix-files" in maps and waiting:
                    break
                time.sleep(0.01)
            time.sleep(0.2)  # room for a library's late threads
            threads = len(os.listdir("/proc/%d/task" % p.pid))
            p.stdin.write(image)
            p.stdin.close()
            err = p.stderr.read().decode()
            p.wait(timeout=GUARD)
        finally:
            p.kill()
            p.wait()
        self.assertEqual(p.returncode, 0, err)
        self.assertTrue(os.path.exists(out))
        os.unlink(out)
        return threads, "openblas" in maps

    def test_a_run_starts_no_blas_threads(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                plain, blas = self.threads_while_reading(prog, {})
                if not blas:
                    self.skipTest("the BLAS selected here is not OpenBLAS")
                self.env.pop("OPENBLAS_NUM_THREADS", None)
                one, _ = self.threads_while_reading(prog, {"OPENBLAS_NUM_THREADS": "1"})
                self.assertEqual(plain, one)
                # The user's own choice still reaches OpenBLAS, which starts no more threads than
                # the processors this process may use (one of them its caller's).
                cores = len(os.sched_getaffinity(0))
                if cores < 2:
                    continue
                asked = min(3, cores)
                more, _ = self.threads_while_reading(prog, {"OPENBLAS_NUM_THREADS": str(asked)})
                self.assertEqual(more, one + asked - 1)


class NonRegularInputs(Base):
    """A FIFO, a device or a folder is refused at once as an image, never opened and waited on
    (raw frames may come from a FIFO or a device: test_pipes)."""

    def test_refused_before_anything_opens_them(self):
        fifo = self.p("pipe.png")
        os.mkfifo(fifo)
        folder = self.p("folder.png")
        os.mkdir(folder)
        good = self.p("good.png")
        img.save(good, patterned(32, 32, 1))
        cases = [("FIFO", "quellix", [fifo, self.p("o.png")]),
                 ("FIFO", "quellix-direct", [fifo, self.p("o.png")]),
                 ("device", "quellix", ["/dev/zero", self.p("o.png")]),
                 ("device", "quellix-direct", ["/dev/zero", self.p("o.png")]),
                 ("folder", "quellix", [folder, self.p("o.png")]),
                 ("folder", "quellix-direct", [folder, self.p("o.png")]),
                 ("FIFO selection", "quellix", ["--selection", fifo, good, self.p("o.png")]),
                 ("device selection", "quellix", ["--selection", "/dev/zero", good, self.p("o.png")])]
        for name, prog, args in cases:
            with self.subTest(name, prog=prog):
                r = self.run_prog(prog, *args)
                self.expect_refusal(r, 4, ["not a regular file"])
                self.assertFalse(os.path.exists(self.p("o.png")) or os.path.exists(self.p("o.raw")))


class SafeWrites(Base):
    """The old file stays whole after any failure, no temporary remains, no link is followed."""

    OLD = b"the old file, which must survive\n"

    def input_image(self):
        src = self.p("in.tif")
        img.save(src, RNG.integers(0, 256, (256, 256, 3), dtype=np.uint8))  # does not compress well
        return src

    def test_a_size_limit_fails_the_write_and_keeps_the_old_file(self):
        src = self.input_image()
        for prog in PROGRAMS:
            for ext in ("png", "jpg", "tif"):
                with self.subTest(prog=prog, ext=ext):
                    out = self.p("out." + ext)
                    open(out, "wb").write(self.OLD)
                    r = self.run_prog(prog, src, out, preexec=limits(fsize=8192))
                    self.expect_refusal(r, 6, ["cannot write"])
                    self.assertEqual(open(out, "rb").read(), self.OLD)
                    self.assertEqual(self.leftovers(self.tmp), [])

    def test_a_full_file_system_fails_the_write_and_keeps_the_old_file(self):
        probe = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs %s" % self.tmp],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here: " + probe.stderr.decode().strip())
        src = self.input_image()
        disk = self.p("disk")
        os.mkdir(disk)
        for prog in PROGRAMS:
            for ext in ("png", "jpg", "tif"):
                with self.subTest(prog=prog, ext=ext):
                    out = os.path.join(disk, "out." + ext)
                    old = self.p("old")
                    open(old, "wb").write(self.OLD)
                    # Inside its own mount namespace: a 64 KiB file system holding the old file.
                    script = ('d="$1"; old="$2"; out="$3"; shift 3; '
                              'mount -t tmpfs -o size=64k tmpfs "$d" || exit 99; cp "$old" "$out" || exit 98; '
                              '"$@" 2>"$old.err"; echo "status $?"; cmp -s "$old" "$out" && echo same; '
                              'echo listing; ls -A "$d"')
                    r = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", disk, old, out,
                                        *PROGRAMS[prog], src, out],
                                       env=self.env, capture_output=True, text=True, timeout=GUARD)
                    lines = r.stdout.splitlines()
                    err = open(old + ".err").read()
                    self.assertIn("status 6", lines, r.stdout + r.stderr + err)
                    self.assertIn("same", lines, "the old file changed: " + r.stdout)
                    self.assertEqual(lines[lines.index("listing") + 1:], ["out." + ext], r.stdout)

    def test_links_planted_at_temporary_names_are_never_followed(self):
        src = self.input_image()
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                folder = self.p(prog)
                os.mkdir(folder)
                victim = os.path.join(folder, "victim")
                open(victim, "wb").write(self.OLD)
                out, rec = os.path.join(folder, "out.png"), os.path.join(folder, "rec.json")
                with open("/proc/sys/kernel/ns_last_pid") as f:
                    last = int(f.read())
                planted = []
                # The names a writer that counts on its process id would take next.
                for pid in range(last + 1, last + 400):
                    for name in (".out.png.quellix-%d" % pid, ".out.png.tmp-%d" % pid, ".rec.json.quellix-%d" % pid):
                        planted.append(os.path.join(folder, name))
                        os.symlink(victim, planted[-1])
                args = ["--record", rec] if prog == "quellix" else []
                r = self.run_prog(prog, *args, src, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(open(victim, "rb").read(), self.OLD)
                self.assertTrue(all(os.path.islink(p) for p in planted))
                self.assertEqual(img.load(out).shape, (256, 256, 3))
                for p in planted:
                    os.unlink(p)
                self.assertEqual(self.leftovers(folder), [])

    def test_a_link_as_the_target_is_replaced_not_followed(self):
        src = self.input_image()
        victim = self.p("victim.png")
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                open(victim, "wb").write(self.OLD)
                out = self.p("link.png")
                os.symlink(victim, out)
                r = self.run_prog(prog, src, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertFalse(os.path.islink(out))
                self.assertEqual(open(victim, "rb").read(), self.OLD)
                self.assertEqual(img.load(out).shape, (256, 256, 3))
                os.unlink(out)

    def test_a_target_that_is_no_regular_file_is_refused(self):
        src = self.input_image()
        fifo, folder = self.p("fifo.png"), self.p("folder.png")
        os.mkfifo(fifo)
        os.mkdir(folder)
        for prog in PROGRAMS:
            for target, kind in ((fifo, stat.S_ISFIFO), (folder, stat.S_ISDIR)):
                with self.subTest(prog=prog, target=os.path.basename(target)):
                    r = self.run_prog(prog, src, target)
                    self.expect_refusal(r, 6, ["not a regular file"])
                    self.assertTrue(kind(os.lstat(target).st_mode))
                    self.assertEqual(self.leftovers(self.tmp), [])


class RecordFile(Base):
    """--record writes only the file it names, and never the input or the output."""

    def test_record_never_replaces_what_the_run_reads_or_writes(self):
        src = self.p("in.png")
        img.save(src, patterned(48, 48, 1))
        before = open(src, "rb").read()
        fifo = self.p("fifo.json")
        os.mkfifo(fifo)
        out = self.p("out.png")
        # A FIFO is refused as bad arguments before the run, or as an unwritable file after it.
        for name, record, statuses in (("the input", src, (2,)), ("the output", out, (2,)), ("a FIFO", fifo, (2, 6))):
            with self.subTest(name):
                r = self.run_prog("quellix", "--record", record, src, out)
                self.assertIn(r.returncode, statuses, r.stderr)
                status = r.returncode
                self.assertEqual(open(src, "rb").read(), before)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                if os.path.exists(out) and status == 2:
                    self.fail("output written although the record was refused")
                if os.path.exists(out):
                    os.unlink(out)
                self.assertEqual(self.leftovers(self.tmp), [])


class Metadata(Base):
    """Only descriptive metadata goes along; what a format cannot hold is said."""

    def test_text_chunks_do_not_steer_the_encoder(self):
        src = self.p("steer.png")
        gray = patterned(48, 64, 1)[:, :, 0]
        img.png_with_text(src, gray, {"oiio:BitsPerSample": "1", "compression": "jpeg"})
        self.assertEqual(img.info(src)["format"], "uint1")  # the chunk reaches the library
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                out = self.p("steer-%s.tif" % prog)
                r = self.run_prog(prog, src, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                about = img.info(out)
                self.assertEqual(about["format"], "uint8")
                self.assertEqual(about.get("oiio:BitsPerSample", "8"), "8")
                self.assertEqual(about.get("compression"), '"none"')
                self.assertEqual(img.load(out).shape, (48, 64, 1))

    def test_descriptive_attributes_kept_writer_settings_dropped(self):
        src = self.p("described.tif")
        img.save(src, patterned(40, 40, 3), extra=[
            "--attrib", "ImageDescription", "a scanned page", "--attrib:type=float", "XResolution", "300",
            "--attrib:type=float", "YResolution", "300", "--attrib", "ResolutionUnit", "inch",
            "--attrib:type=float", "ExposureTime", "0.5", "--attrib:type=float", "Exif:FocalLength", "35",
            "--attrib:type=int", "tiff:RowsPerStrip", "1",
            "--compression", "lzw", "--planarconfig", "separate"])
        about = img.info(src)
        self.assertEqual(about.get("compression"), '"lzw"')
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                out = self.p("described-%s.tif" % prog)
                r = self.run_prog(prog, src, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = img.info(out)
                for kept in ("ImageDescription", "XResolution", "ResolutionUnit", "ExposureTime", "Exif:FocalLength"):
                    self.assertIsNotNone(about.get(kept), kept)
                    self.assertEqual(got.get(kept), about.get(kept), kept)
                self.assertEqual(got.get("compression"), '"none"')
                self.assertEqual(got.get("planarconfig"), '"contig"')
                self.assertNotEqual(got.get("tiff:RowsPerStrip"), "1")

    def test_tiff_dates_come_from_the_input_not_the_clock(self):
        # The TIFF writer stamps the current time unless told a date; two runs a second apart
        # would then write different files.
        png = self.p("dated.png")
        img.save(png, patterned(32, 32, 3))
        os.utime(png, (1588327200, 1588327200))  # 2020-05-01 10:00:00 UTC
        dated_tif = self.p("dated.tif")
        img.save(dated_tif, patterned(32, 32, 3), extra=["--attrib", "DateTime", "2001:02:03 04:05:06"])
        cases = [(png, {}, "2020:05:01 10:00:00"),
                 (png, {"SOURCE_DATE_EPOCH": "86400"}, "1970:01:02 00:00:00"),
                 (dated_tif, {"SOURCE_DATE_EPOCH": "86400"}, "2001:02:03 04:05:06")]
        for prog in PROGRAMS:
            for n, (src, extra, date) in enumerate(cases):
                with self.subTest(prog=prog, src=os.path.basename(src), env=extra):
                    outs = []
                    for k in range(2):
                        out = self.p("dated-%s-%d-%d.tif" % (prog, n, k))
                        saved = self.env
                        self.env = dict(saved, **extra)
                        try:
                            r = self.run_prog(prog, src, out)
                        finally:
                            self.env = saved
                        self.assertEqual(r.returncode, 0, r.stderr)
                        outs.append(out)
                        if k == 0 and n == 0:
                            time.sleep(1.1)  # a clock-stamped date would differ
                    self.assertEqual(img.info(outs[0]).get("DateTime"), '"%s"' % date)
                    with open(outs[0], "rb") as a, open(outs[1], "rb") as b:
                        self.assertEqual(a.read(), b.read())

    def test_what_a_format_cannot_hold_is_said(self):
        rgb16 = self.p("rgb16.png")
        img.save(rgb16, patterned(32, 32, 3, np.uint16))
        rgba = self.p("rgba.png")
        img.save(rgba, patterned(32, 32, 4))
        flt = self.p("float.tif")
        img.save(flt, patterned(32, 32, 3), extra=["-d", "float"])
        cases = [("quellix", rgb16, "jpg", "16-bit", 3), ("quellix-direct", rgb16, "jpg", "16-bit", 3),
                 ("quellix", rgba, "jpg", "alpha", 3), ("quellix-direct", rgba, "jpg", "alpha", 3),
                 ("quellix", flt, "png", "floating-point", 3)]
        for prog, src, ext, word, channels in cases:
            with self.subTest(prog=prog, src=os.path.basename(src), ext=ext):
                out = self.p("lossy." + ext)
                # The module does not filter floats: their unchanged copy is asked for.
                r = self.run_prog(prog, *(["--allow-unfiltered"] if src == flt else []), src, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("warning", r.stderr)
                self.assertIn(word, r.stderr)
                self.assertEqual(img.info(out)["channels"], channels)
                os.unlink(out)



class Pages(Base):
    """Every page of a multi-page TIFF (written and read back by Pillow) is filtered with its
    own run and written back in order, or the run is refused with nothing written."""

    @staticmethod
    def screened(h, w, c):
        """A smooth picture under a halftone-like grid, which the filter takes out."""
        y, x = np.mgrid[0:h, 0:w].astype(np.float64)
        base = 0.35 + 0.3 * np.sin(x / w * 3.1) * np.cos(y / h * 2.3)
        grid = 0.12 * np.sin(2 * np.pi * x / 6.0) * np.sin(2 * np.pi * y / 6.0)
        a = np.stack([base + grid + 0.05 * k for k in range(c)], axis=2)
        return np.round(np.clip(a, 0, 1) * 255).astype(np.uint8).squeeze()

    def pages(self):
        from PIL import Image
        frames = [Image.fromarray(self.screened(96, 112, 1)), Image.fromarray(self.screened(112, 96, 3)),
                  Image.fromarray(self.screened(96, 96, 1))]
        path = self.p("pages.tif")
        frames[0].save(path, save_all=True, append_images=frames[1:])
        singles = []
        for k, f in enumerate(frames):
            singles.append(self.p("page%d.tif" % k))
            f.save(singles[-1])
        return path, singles

    def read_pages(self, path):
        from PIL import Image, ImageSequence
        with Image.open(path) as im:
            return [np.asarray(f.copy()) for f in ImageSequence.Iterator(im)]

    def test_every_page_is_filtered_and_written_back(self):
        path, singles = self.pages()
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                alone = []
                for k, single in enumerate(singles):
                    r = self.run_prog(prog, single, self.p("alone%d.tif" % k))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    alone += self.read_pages(self.p("alone%d.tif" % k))
                out = self.p("out.tif")
                r = self.run_prog(prog, path, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = self.read_pages(out)
                self.assertEqual(len(got), 3)
                for k in range(3):
                    self.assertTrue(np.array_equal(got[k], alone[k]), "page %d" % (k + 1))
                for k in range(3):
                    self.assertFalse(np.array_equal(got[k], self.read_pages(singles[k])[0]), "page %d unfiltered" % k)
                inplace = self.p("inplace.tif")
                shutil.copy(path, inplace)
                r = self.run_prog(prog, inplace, inplace)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(self.read_pages(inplace)), 3)

    def test_pages_that_cannot_be_kept_are_refused_unless_the_first_is_asked_for(self):
        from PIL import Image
        path, singles = self.pages()
        mixed = self.p("mixed.tif")
        Image.fromarray(patterned(32, 32, 1)[:, :, 0]).save(
            mixed, save_all=True, append_images=[Image.fromarray(patterned(32, 32, 1)[:, :, 0].astype(np.float32))])
        cases = [(path, "out.png", "holds one"), (path, "out.jpg", "holds one"), (mixed, "out.tif", "page 2 of 2")]
        for prog in PROGRAMS:
            for src, name, words in cases:
                with self.subTest(prog=prog, src=os.path.basename(src), out=name):
                    out = self.p(name)
                    r = self.run_prog(prog, src, out)
                    self.expect_refusal(r, 5, [words, "--first-page"])
                    self.assertFalse(os.path.exists(out))
                    self.assertEqual(self.leftovers(self.tmp), [])
            with self.subTest(prog=prog, first_page=True):
                r = self.run_prog(prog, singles[0], self.p("alone.png"))
                self.assertEqual(r.returncode, 0, r.stderr)
                r = self.run_prog(prog, "--first-page", path, self.p("first.png"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(open(self.p("first.png"), "rb").read(), open(self.p("alone.png"), "rb").read())


class Truncated(Base):
    """A JPEG or TIFF cut short (written whole by Pillow, then cut) is a damaged file: status 4,
    a message naming it, nothing written, from a file and from standard input alike."""

    def test_a_file_cut_short_is_refused(self):
        from PIL import Image
        rgb = patterned(480, 320, 3)
        for ext, kw in (("jpg", {"quality": 90}), ("tif", {})):
            whole = self.p("whole." + ext)
            Image.fromarray(rgb).save(whole, **kw)
            data = open(whole, "rb").read()
            cut = self.p("cut." + ext)
            with open(cut, "wb") as f:
                f.write(data[:len(data) // 2])
            for prog in PROGRAMS:
                for stdin in (False, True):
                    with self.subTest(ext=ext, prog=prog, stdin=stdin):
                        out = self.p("out.png")
                        if stdin:
                            with open(cut, "rb") as f:
                                r = subprocess.run([*PROGRAMS[prog], "--output-format", "png", "-", "-"], env=self.env,
                                                   stdin=f, capture_output=True, timeout=GUARD)
                            self.assertEqual(r.stdout, b"")
                            stderr, name = r.stderr.decode(), "standard input"
                        else:
                            r = self.run_prog(prog, cut, out)
                            stderr, name = r.stderr, cut
                        self.assertEqual(r.returncode, 4, stderr)
                        self.assertIn("truncated", stderr)
                        self.assertIn(name, stderr)
                        self.assertEqual(len(stderr.strip().splitlines()), 1, stderr)
                        self.assertFalse(os.path.exists(out))
                        self.assertEqual(self.leftovers(self.tmp), [])
                with self.subTest(ext=ext, prog=prog, whole=True):
                    r = self.run_prog(prog, whole, self.p("whole-out.png"))
                    self.assertEqual(r.returncode, 0, r.stderr)

    def test_a_page_chain_cut_inside_a_later_page_is_refused(self):
        """The reader takes a cut directory for the end of the pages: the pages after it would
        be lost while the run said nothing."""
        import struct
        from PIL import Image
        pages = [Image.fromarray(patterned(40, 32, 1)[..., 0]) for _ in range(3)]
        whole = self.p("pages.tif")
        pages[0].save(whole, save_all=True, append_images=pages[1:])
        data = open(whole, "rb").read()
        self.assertEqual(data[:2], b"II")
        offsets, at = [], struct.unpack("<I", data[4:8])[0]
        while at:  # the chain of directories, as TIFF lays it out
            offsets.append(at)
            entries = struct.unpack("<H", data[at:at + 2])[0]
            at = struct.unpack("<I", data[at + 2 + 12 * entries:at + 6 + 12 * entries])[0]
        self.assertEqual(len(offsets), 3)
        cut = self.p("cut-pages.tif")
        with open(cut, "wb") as f:
            f.write(data[:offsets[2] + 6])
        for prog in PROGRAMS:
            for extra in ([], ["--first-page"]):
                with self.subTest(prog=prog, extra=extra):
                    out = self.p("out.tif")
                    r = self.run_prog(prog, *extra, cut, out)
                    self.assertEqual(r.returncode, 4, r.stderr)
                    self.assertIn("truncated", r.stderr)
                    self.assertFalse(os.path.exists(out))
                    self.assertEqual(self.leftovers(self.tmp), [])


def png_chunks(path):
    """The chunks before the image data, by Pillow's own chunk reader: {type: data}."""
    from PIL import PngImagePlugin
    found = {}
    with open(path, "rb") as f:
        f.read(8)
        stream = PngImagePlugin.ChunkStream(f)
        while True:
            cid, pos, length = stream.read()
            if cid in (b"IDAT", b"IEND"):
                return found
            found[cid] = f.read(length)
            stream.crc(cid, found[cid])


class OutputEncoding(Base):
    """What goes out is an image file in the form asked: a known format, the input's JPEG
    subsampling, the quality given, a PNG's gamma and significant bits; a CMYK JPEG read as
    RGB is said."""

    def test_an_extension_naming_no_image_format_is_refused(self):
        src = self.p("in.png")
        img.save(src, patterned(32, 32, 3))
        for prog in PROGRAMS:
            for ext in ("term", "null", "xyz"):
                with self.subTest(prog=prog, ext=ext):
                    out = self.p("out." + ext)
                    with open(out, "wb") as f:
                        f.write(b"kept")
                    r = subprocess.run([*PROGRAMS[prog], src, out], env=self.env, capture_output=True,
                                       stdin=subprocess.DEVNULL, timeout=GUARD)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stdout, b"")
                    self.assertIn(b"no image format", r.stderr)
                    self.assertEqual(open(out, "rb").read(), b"kept")

    def test_jpeg_keeps_the_inputs_subsampling_and_takes_the_quality_given(self):
        from PIL import Image, JpegImagePlugin
        rgb = patterned(64, 64, 3)
        # Pillow's sampling numbers: 0 = 4:4:4, 1 = 4:2:2, 2 = 4:2:0.
        # input, how Pillow writes it, the sampling written, --quality (None: the default 98)
        cases = [("s444.jpg", {"subsampling": 0}, 0, None), ("s422.jpg", {"subsampling": 1}, 1, 60),
                 ("s420.jpg", {"subsampling": 2}, 2, None), ("plain.png", {}, 0, 60)]
        for name, kw, sampling, quality in cases:
            Image.fromarray(rgb).save(self.p(name), **kw)
        reference = {}
        for q in (60, 98):
            Image.fromarray(rgb).save(self.p("ref%d.jpg" % q), quality=q)
            with Image.open(self.p("ref%d.jpg" % q)) as ref:
                reference[q] = ref.quantization
        for prog in PROGRAMS:
            for name, kw, sampling, quality in cases:
                with self.subTest(prog=prog, input=name, quality=quality):
                    out = self.p("out-%s.jpg" % prog)
                    extra = [] if quality is None else ["--quality", str(quality)]
                    r = self.run_prog(prog, *extra, self.p(name), out)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    with Image.open(out) as written:
                        self.assertEqual(JpegImagePlugin.get_sampling(written), sampling)
                        self.assertEqual(written.quantization, reference[quality or 98])
            with self.subTest(prog=prog, quality=0):
                r = self.run_prog(prog, "--quality", "0", self.p("plain.png"), self.p("q0.jpg"))
                self.assertEqual(r.returncode, 2, r.stderr)

    def test_cmyk_jpeg_read_as_rgb_is_said(self):
        from PIL import Image
        Image.fromarray(patterned(48, 48, 4), "CMYK").save(self.p("cmyk.jpg"), quality=95)
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                r = self.run_prog(prog, self.p("cmyk.jpg"), self.p("cmyk-out.tif"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("CMYK JPEG", r.stderr)
                self.assertIn("warning", r.stderr)

    def test_png_gamma_and_significant_bits_are_kept(self):
        from PIL import Image
        rgb = patterned(40, 40, 3) & 0xF8
        src = self.p("gamma.png")
        Image.fromarray(rgb).save(src)
        data = open(src, "rb").read()
        added = b""
        for body in (b"gAMA" + (50000).to_bytes(4, "big"), b"sBIT" + bytes([5, 5, 5])):
            added += (len(body) - 4).to_bytes(4, "big") + body + zlib.crc32(body).to_bytes(4, "big")
        with open(src, "wb") as f:
            f.write(data[:33] + added + data[33:])
        self.assertEqual(png_chunks(src)[b"sBIT"], bytes([5, 5, 5]))
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                out = self.p("gamma-%s.png" % prog)
                r = self.run_prog(prog, src, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with Image.open(out) as written:
                    self.assertAlmostEqual(written.info.get("gamma", 0), 0.5, places=4)
                self.assertEqual(png_chunks(out).get(b"sBIT"), bytes([5, 5, 5]))


def png_stream(path):
    """Every chunk's type checked against its CRC, and the image data inflated by zlib itself
    (which checks the stream's Adler-32): (chunk types in order, inflated bytes)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, types, idat = 8, [], b""
    while at < len(data):
        n = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
        assert zlib.crc32(kind + body) == int.from_bytes(data[at + 8 + n:at + 12 + n], "big"), kind
        types.append(kind)
        if kind == b"IDAT":
            idat += body
        at += 12 + n
    return types, zlib.decompress(idat)


class PngOutput(Base):
    """PNG image data deflated on every thread: one valid stream that libpng (through
    OpenImageIO) and Pillow decode to the very samples the TIFF writer wrote for the same run."""

    def pillow(self, path):
        from PIL import Image
        with Image.open(path) as im:
            a = np.array(im)
            if im.mode.startswith("I;16"):
                a = a.astype(np.uint16)
        return a.reshape(a.shape[0], a.shape[1], -1)

    def test_decoded_by_libpng_and_pillow_as_the_tiff_of_the_same_run(self):
        cases = [  # name, height, width, channels, dtype
            ("gray8 odd width", 41, 37, 1, np.uint8),
            ("gray+alpha 8", 40, 48, 2, np.uint8),
            ("rgba8", 33, 64, 4, np.uint8),
            ("gray16", 40, 53, 1, np.uint16),
            ("rgb16 odd width", 35, 47, 3, np.uint16),
            ("rgba16", 32, 40, 4, np.uint16),
            ("one row", 1, 301, 3, np.uint8),
            ("one column", 301, 1, 3, np.uint8),
            ("several pieces", 420, 700, 3, np.uint8),  # 882 KB of rows: four pieces of 256 KiB
        ]
        for name, h, w, c, dtype in cases:
            src = self.p("in.tif")
            img.write_plain_tiff(src, patterned(h, w, c, dtype))
            # Both programs share the writer: the second runs one case.
            for prog in PROGRAMS if name == "several pieces" else ["quellix"]:
                with self.subTest(name, prog=prog):
                    png, tif = self.p("out.png"), self.p("out.tif")
                    for out in (png, tif):
                        r = self.run_prog(prog, src, out)
                        self.assertEqual(r.returncode, 0, r.stderr)
                    want = img.load(tif)
                    self.assertEqual(want.shape, (h, w, c))
                    got = img.load(png)
                    self.assertEqual(got.dtype, want.dtype)
                    self.assertTrue(np.array_equal(got, want))
                    # Pillow holds 16-bit colour as 8-bit: the high bytes.
                    pillow_sees = want >> 8 if want.itemsize == 2 and c > 1 else want
                    self.assertTrue(np.array_equal(self.pillow(png), pillow_sees))
                    types, rows = png_stream(png)
                    self.assertEqual(len(rows), h * (1 + w * c * want.itemsize))
                    self.assertEqual((types[0], types[-1]), (b"IHDR", b"IEND"))

    def test_the_same_bytes_on_any_thread_count_and_the_level_bounded(self):
        src = self.p("in.tif")
        img.write_plain_tiff(src, patterned(400, 720, 3))
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                files = {}
                for threads, level in (("1", None), ("4", None), ("3", "0"), ("3", "9")):
                    out = self.p("t%s-%s.png" % (threads, level))
                    r = self.run_prog(prog, "--threads", threads, *(["--png-compression", level] if level else []),
                                      src, out)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    files[threads, level] = out
                one, four = (open(files[t, None], "rb").read() for t in ("1", "4"))
                self.assertEqual(one, four)
                stored, best = files["3", "0"], files["3", "9"]
                self.assertTrue(np.array_equal(img.load(stored), img.load(files["1", None])))
                self.assertTrue(np.array_equal(img.load(best), img.load(files["1", None])))
                self.assertGreater(os.path.getsize(stored), 400 * 720 * 3)
                self.assertLess(os.path.getsize(best), len(one))
                for level in ("-1", "10", "six"):
                    out = self.p("refused.png")
                    r = self.run_prog(prog, "--png-compression", level, src, out)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn("--png-compression", r.stderr)
                    self.assertFalse(os.path.exists(out))

    def test_colour_profile_resolution_and_text_are_kept(self):
        from PIL import Image, ImageCms, PngImagePlugin
        profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
        src = self.p("described.png")
        text = PngImagePlugin.PngInfo()
        text.add_text("Description", "a scanned page")
        Image.fromarray(patterned(60, 80, 3)).save(src, icc_profile=profile, dpi=(300, 300), pnginfo=text)
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                out = self.p("described-%s.png" % prog)
                r = self.run_prog(prog, src, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with Image.open(out) as written:
                    self.assertEqual(written.info.get("icc_profile"), profile)
                    self.assertEqual(tuple(round(v) for v in written.info.get("dpi", (0, 0))), (300, 300))
                    self.assertEqual(written.info.get("Description"), "a scanned page")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
