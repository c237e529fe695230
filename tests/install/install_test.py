"""cmake --install into a fresh prefix, the tree then moved elsewhere, and everything used
from there only: both programs, a C11 program built with pkg-config, a CMake project with
find_package(Quellix), the Python package, the man pages and the documentation."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

from install_support import ROOT, SAMPLE, project_version, run, unresolved_doc_links

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = None

# What an installed tree holds, relative to its prefix.
EXPECTED = [
    "bin/quellix", "bin/quellix-direct",
    "lib/quellix/Quellix64.8bf", "lib/quellix/libquellix.so", "lib/quellix/libquellix-files.so",
    "include/quellix/direct_api.h", "include/quellix/version.h", "include/quellix/plugin_resources.h",
    "lib/pkgconfig/quellix.pc",
    "lib/cmake/Quellix/QuellixConfig.cmake", "lib/cmake/Quellix/QuellixConfigVersion.cmake",
    "share/man/man1/quellix.1.gz", "share/man/man1/quellix-direct.1.gz",
    "share/doc/quellix/README.md",
    "share/doc/quellix/examples/remove_pattern.c", "share/doc/quellix/examples/CMakeLists.txt",
    "lib/python3/dist-packages/quellix/__init__.py", "lib/python3/dist-packages/quellix/dask.py",
    "lib/python3/dist-packages/quellix/_version.py", "lib/python3/dist-packages/quellix/py.typed",
]


def screened_frame():
    y, x = np.mgrid[0:48, 0:64]
    return np.round(np.clip(118 + 35 * np.cos(2 * np.pi * (x + 2 * y) / 5.0) + x / 4, 0, 255)).astype(np.uint8)


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="quellix-install-")
        staged = os.path.join(cls.tmp.name, "staged")
        run([ARGS.cmake, "--install", ARGS.build_dir, "--prefix", staged])
        # Moved as a whole: nothing may point back at where it was installed.
        cls.prefix = os.path.join(cls.tmp.name, "moved", "prefix")
        os.makedirs(os.path.dirname(cls.prefix))
        shutil.move(staged, cls.prefix)
        # Nothing of the build tree or the caller's settings may help.
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("QUELLIX_MODULE", "QUELLIX_DIRECT", "PYTHONPATH", "PKG_CONFIG_PATH",
                                "CMAKE_PREFIX_PATH", "LD_LIBRARY_PATH", "DISPLAY", "WAYLAND_DISPLAY")}
        cls.env["TMPDIR"] = cls.tmp.name
        cls.raw = os.path.join(cls.tmp.name, "frame.raw")
        screened_frame().tofile(cls.raw)
        # The reference: the installed quellix-direct on the same frame and parameters.
        cls.reference = os.path.join(cls.tmp.name, "reference.raw")
        run([cls.bin("quellix-direct"), "--acceptance", "80", "--notch-radius", "4", "--protection", "8",
             "--frames", "64", "48", "1", "0", "0", cls.raw, cls.reference], env=cls.env)
        with open(cls.reference, "rb") as f:
            cls.expected = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def bin(cls, name):
        return os.path.join(cls.prefix, "bin", name)

    def test_tree_holds_everything(self):
        missing = [p for p in EXPECTED if not os.path.exists(os.path.join(self.prefix, p))]
        self.assertEqual(missing, [])
        self.assertEqual(os.readlink(os.path.join(self.prefix, "lib/quellix/libquellix.so")), "Quellix64.8bf")
        self.assertTrue(self.expected != screened_frame().tobytes(), "the reference run filtered nothing")

    def test_programs_run_from_the_tree_with_their_version(self):
        for name in ("quellix", "quellix-direct"):
            with self.subTest(name):
                r = run([self.bin(name), "--version"], env=self.env)
                self.assertEqual(r.stdout.strip(), f"{name} {project_version()}")
                out = os.path.join(self.tmp.name, name + ".png")
                run([self.bin(name), SAMPLE, out], env=self.env)
                self.assertGreater(os.path.getsize(out), 1000)
        r = run([self.bin("quellix"), "--info"], env=self.env)
        self.assertIn(os.path.join(self.prefix, "lib", "quellix", "Quellix64.8bf"), r.stdout)
        self.assertIn(f"release       {project_version()}", r.stdout)

    def check_consumer(self, exe):
        out = os.path.join(self.tmp.name, os.path.basename(os.path.dirname(exe)) + "-out.raw")
        r = run([exe, "64", "48", self.raw, out], env=self.env)
        self.assertEqual(r.stdout.strip(), f"quellix {project_version()}")
        with open(out, "rb") as f:
            self.assertTrue(f.read() == self.expected, "the consumer's result differs from quellix-direct's")
        # It records the module by its own name and finds it in the moved tree, not elsewhere.
        found = [line.split("=>")[1].split()[0] for line in run(["ldd", exe], env=self.env).stdout.splitlines()
                 if line.strip().startswith("Quellix64.8bf =>")]
        self.assertEqual([os.path.realpath(p) for p in found],
                         [os.path.realpath(os.path.join(self.prefix, "lib", "quellix", "Quellix64.8bf"))])

    def test_c11_program_built_with_pkg_config(self):
        env = dict(self.env, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        self.assertEqual(run(["pkg-config", "--modversion", "quellix"], env=env).stdout.strip(), project_version())
        flags = run(["pkg-config", "--cflags", "--libs", "quellix"], env=env).stdout.split()
        folder = os.path.join(self.tmp.name, "pc")
        os.mkdir(folder)
        exe = os.path.join(folder, "consumer")
        run([ARGS.cc, "-std=c11", "-pedantic", "-Wall", "-Wextra", "-Werror",
             os.path.join(HERE, "consumer.c"), "-o", exe, *flags], env=env)
        self.check_consumer(exe)

    def test_cmake_project_with_find_package(self):
        build = os.path.join(self.tmp.name, "cmake-consumer")
        run([ARGS.cmake, "-S", os.path.join(HERE, "cmake_consumer"), "-B", build, "-G", "Ninja",
             f"-DCMAKE_PREFIX_PATH={self.prefix}", f"-DQUELLIX_VERSION_WANTED={project_version()}",
             f"-DCMAKE_C_COMPILER={ARGS.cc}"], env=self.env)
        run([ARGS.cmake, "--build", build], env=self.env)
        self.check_consumer(os.path.join(build, "consumer"))
        # A version the package does not offer is refused.
        r = subprocess.run([ARGS.cmake, "-S", os.path.join(HERE, "cmake_consumer"), "-B", build + "-99",
                            "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.prefix}", "-DQUELLIX_VERSION_WANTED=99.0"],
                           env=self.env, capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)

    def read_pgm(self, path):
        """A binary 8-bit PGM's pixels, as OpenImageIO's iinfo also reads it."""
        self.assertIn("1 channel, uint8 pnm", run(["iinfo", path], env=self.env).stdout)
        with open(path, "rb") as f:
            magic, w, h, maxval, data = f.read().split(maxsplit=4)
        self.assertEqual((magic, maxval), (b"P5", b"255"))
        return np.frombuffer(data, np.uint8).reshape(int(h), int(w))

    def direct_reference(self, frame):
        """The installed quellix-direct at its defaults (60, 6, 8) on a raw frame."""
        raw, out = os.path.join(self.tmp.name, "ref-in.raw"), os.path.join(self.tmp.name, "ref-out.raw")
        np.ascontiguousarray(frame).tofile(raw)
        h, w = frame.shape
        run([self.bin("quellix-direct"), "--frames", str(w), str(h), "1", "0", "0", raw, out], env=self.env)
        return np.fromfile(out, np.uint8).reshape(h, w)

    def test_examples_build_from_the_tree_and_filter_a_region_in_place(self):
        source = os.path.join(self.prefix, "share", "doc", "quellix", "examples")
        build = os.path.join(self.tmp.name, "examples-build")
        run([ARGS.cmake, "-S", source, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.prefix}",
             f"-DCMAKE_C_COMPILER={ARGS.cc}", "-DCMAKE_C_FLAGS=-Werror"], env=self.env)
        run([ARGS.cmake, "--build", build], env=self.env)
        exe = os.path.join(build, "remove_pattern")
        frame = np.tile(screened_frame(), (2, 2))
        inp = os.path.join(self.tmp.name, "screened.pgm")
        with open(inp, "wb") as f:
            f.write(b"P5\n# a comment\n%d %d\n255\n" % (frame.shape[1], frame.shape[0]) + frame.tobytes())
        whole, part = os.path.join(self.tmp.name, "whole.pgm"), os.path.join(self.tmp.name, "part.pgm")
        run([exe, inp, whole], env=self.env)
        np.testing.assert_array_equal(self.read_pgm(whole), self.direct_reference(frame))
        x, y, w, h = 10, 6, 80, 64
        run([exe, inp, part, str(x), str(y), str(w), str(h)], env=self.env)
        got = self.read_pgm(part)
        inside = np.zeros(frame.shape, bool)
        inside[y:y + h, x:x + w] = True
        np.testing.assert_array_equal(got[~inside], frame[~inside])
        np.testing.assert_array_equal(got[inside].reshape(h, w), self.direct_reference(frame[y:y + h, x:x + w]))
        self.assertFalse(np.array_equal(got, frame), "the region was not filtered")
        synthetic = os.path.join(self.tmp.name, "synthetic.pgm")
        run([exe, "--synthetic", synthetic], env=self.env)
        self.assertEqual(self.read_pgm(synthetic).shape, (192, 256))
        r = subprocess.run([exe, inp, part, "100", "0", "80", "64"], env=self.env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 1, r.stderr)

    def test_python_package_from_the_prefix(self):
        site = os.path.join(self.prefix, "lib", "python3", "dist-packages")
        code = ("import numpy as np, quellix, sys; "
                "print(quellix.__version__); print(quellix.__file__); print(quellix.module_path()); "
                "frame = np.fromfile(sys.argv[1], np.uint8).reshape(48, 64); "
                "sys.stdout.flush(); "
                "quellix.remove_patterns(frame, acceptance=80, notch_radius=4, protection=8).tofile(sys.argv[2])")
        out = os.path.join(self.tmp.name, "python-out.raw")
        r = run(["/usr/bin/python3", "-c", code, self.raw, out], env=dict(self.env, PYTHONPATH=site), cwd=self.tmp.name)
        version, package, module = r.stdout.split("\n")[:3]
        self.assertEqual(version, project_version())
        self.assertTrue(package.startswith(site), package)
        self.assertEqual(module, os.path.join(self.prefix, "lib", "quellix", "Quellix64.8bf"))
        with open(out, "rb") as f:
            self.assertTrue(f.read() == self.expected, "the Python result differs from quellix-direct's")

    def test_python_package_installs_offline_with_pip(self):
        # From a copy of the package's folder alone (an in-tree build leaves its files behind),
        # the version given as the build's argument.
        src = os.path.join(self.tmp.name, "pip-src")
        shutil.copytree(os.path.join(ROOT, "bindings", "python"), src,
                        ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        target = os.path.join(self.tmp.name, "pip-target")
        run(["/usr/bin/python3", "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
             "--disable-pip-version-check", "--target", target, src],
            env=dict(self.env, QUELLIX_VERSION=project_version()))
        module = os.path.join(self.prefix, "lib", "quellix", "Quellix64.8bf")
        r = run(["/usr/bin/python3", "-c", "import quellix, quellix.dask; print(quellix.__version__); "
                 "print(quellix.__file__)"], env=dict(self.env, PYTHONPATH=target, QUELLIX_MODULE=module),
                cwd=self.tmp.name)
        version, package = r.stdout.split("\n")[:2]
        self.assertEqual(version, project_version())
        self.assertTrue(package.startswith(target), package)

    def test_installed_doc_links_resolve(self):
        missing, seen = unresolved_doc_links(os.path.join(self.prefix, "share", "doc"))
        self.assertGreaterEqual(seen, 10)  # the README's pictures and the manual's
        self.assertEqual(missing, [])

    def test_gimp_plugin_in_gimps_folder_under_the_prefix(self):
        if not os.path.exists(os.path.join(ARGS.build_dir, "quellix-gimp")):
            self.skipTest("the GIMP plug-in was not built")
        # GIMP's folder as its pkg-config file names it, seen from the prefix /usr.
        gimp = run(["pkg-config", "--variable=gimplibdir", "gimp-2.0"], env=self.env).stdout.strip()
        plugin = os.path.join(self.prefix, os.path.relpath(gimp, "/usr"), "plug-ins", "quellix-gimp", "quellix-gimp")
        self.assertTrue(os.access(plugin, os.X_OK), plugin)

    def test_man_pages_render(self):
        for page in ("quellix", "quellix-direct"):
            with self.subTest(page):
                r = run(["man", "--warnings", "-l", os.path.join(self.prefix, "share", "man", "man1", page + ".1.gz")],
                        env=dict(self.env, MANPAGER="cat", PAGER="cat", MANWIDTH="80"))
                self.assertEqual(r.stderr, "")
                self.assertIn("NAME", r.stdout)
                self.assertIn(f"Quellix {project_version()}", r.stdout)
                self.assertIn("QUELLIX_MODULE", r.stdout)
                # Every long option the program's --help lists is on its page.
                helped = run([os.path.join(self.prefix, "bin", page), "--help"], env=self.env).stdout
                options = sorted(set(re.findall(r"(?m)^\s+(?:-\w, )?(--[a-z][a-z-]+)", helped)))
                self.assertIn("--threads", options)
                page_text = r.stdout.replace("\u2010", "-").replace("\u2011", "-")
                self.assertEqual([o for o in options if re.sub(r"-\n\s*", "-", page_text).find(o) < 0], [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cc", default="cc")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
