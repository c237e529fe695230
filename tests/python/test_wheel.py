"""The Python package as a user gets it: scripts/build-wheel.sh makes an sdist and a wheel from
a copy outside the checkout, pip installs each into a fresh venv (offline), and the installed
package, run from a folder outside the checkout, gives the in-tree result."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
ARGS = None

# Runs in the venv: what it imported, and one array filtered from and to raw files.
FILTER = """
import sys, numpy as np, quellix
print(quellix.__file__); print(quellix.module_path()); print(quellix.__version__)
src = np.fromfile(sys.argv[1], np.uint16).reshape(72, 96, 3)
quellix.remove_patterns(src, acceptance=80, notch_radius=4).tofile(sys.argv[2])
"""

# A user's code, type-checked against the installed package: the last line alone is wrong.
USER_CODE = """
import numpy as np
import quellix
scan = np.zeros((8, 8), np.uint8)
clean: np.ndarray = quellix.remove_patterns(scan, 60, 6.5, 8, None, mask=scan > 0, rect=(0, 0, 4, 4))
seen = quellix.analyse([[0.5]], threads=2)["mask"]
where: str = quellix.module_path()
wrong = quellix.remove_patterns(scan, threads="all")
"""


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(Quellix VERSION ([0-9.]+)", f.read(), re.M).group(1)


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r


class Wheel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="quellix-wheel-")
        # Nothing of the checkout may help the installed package: no path, no module setting.
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("QUELLIX_MODULE", "PYTHONPATH", "PYTHONHOME")}
        cls.env["TMPDIR"] = cls.tmp.name
        out = run([os.path.join(ROOT, "scripts", "build-wheel.sh"), ARGS.build_dir,
                   os.path.join(cls.tmp.name, "dist")], env=cls.env).stdout.split()
        cls.sdist, cls.wheel = out[-2], out[-1]
        y, x = np.mgrid[0:72, 0:96]
        plane = 110 + 30 * np.cos(2 * np.pi * (x * np.cos(0.5) + y * np.sin(0.5)) / 5) + x / 3
        cls.picture = np.stack([plane, plane[::-1], plane[:, ::-1]], axis=2)
        cls.picture = np.round(cls.picture * 257).astype(np.uint16)
        cls.raw = os.path.join(cls.tmp.name, "in.raw")
        cls.picture.tofile(cls.raw)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def venv_with(self, name, package, *pip_args):
        venv = os.path.join(self.tmp.name, name)
        run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], env=self.env)
        python = os.path.join(venv, "bin", "python")
        run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--disable-pip-version-check",
             *pip_args, package], env=self.env, cwd=self.tmp.name)
        return venv, python

    def filtered_in(self, python, env):
        out = os.path.join(self.tmp.name, "out.raw")
        r = run([python, "-c", FILTER, self.raw, out], env=env, cwd=self.tmp.name)
        return r.stdout.splitlines()[:3], np.fromfile(out, np.uint16).reshape(self.picture.shape)

    def in_tree_result(self):
        import quellix
        expected = quellix.remove_patterns(self.picture, acceptance=80, notch_radius=4)
        self.assertFalse(np.array_equal(expected, self.picture), "nothing was filtered")
        return expected

    def test_the_wheel_carries_the_module_for_this_platform(self):
        name = os.path.basename(self.wheel)
        self.assertEqual(name, f"quellix-{project_version()}-py3-none-linux_x86_64.whl")
        with zipfile.ZipFile(self.wheel) as z:
            names = set(z.namelist())
            for member in ("quellix/__init__.py", "quellix/py.typed", "quellix/_lib/Quellix64.8bf"):
                self.assertIn(member, names)
            wheel_info = z.read(f"quellix-{project_version()}.dist-info/WHEEL").decode()
            self.assertIn("Root-Is-Purelib: false", wheel_info)
            self.assertIn(f'__version__ = "{project_version()}"', z.read("quellix/_version.py").decode())

    def test_the_same_sources_give_the_same_wheel(self):
        again = os.path.join(self.tmp.name, "again")
        out = run([os.path.join(ROOT, "scripts", "build-wheel.sh"), ARGS.build_dir, again],
                  env=self.env).stdout.split()
        with open(self.wheel, "rb") as a, open(out[-1], "rb") as b:
            self.assertEqual(a.read(), b.read(), "two builds of one tree gave different wheels")

    def test_installed_wheel_filters_with_its_own_module(self):
        venv, python = self.venv_with("wheel-venv", self.wheel)
        (package, module, version), result = self.filtered_in(python, self.env)
        site = os.path.join(venv, "lib")
        self.assertTrue(package.startswith(site), package)
        self.assertEqual(module, os.path.join(os.path.dirname(package), "_lib", "Quellix64.8bf"))
        self.assertEqual(version, project_version())
        np.testing.assert_array_equal(result, self.in_tree_result())

    def test_type_hints_reach_a_user_through_py_typed(self):
        venv, python = self.venv_with("typed-venv", self.wheel)
        user = os.path.join(self.tmp.name, "user.py")
        with open(user, "w", encoding="utf-8") as f:
            f.write(USER_CODE)
        r = subprocess.run([python, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull, user],
                           capture_output=True, text=True, timeout=300, env=self.env, cwd=self.tmp.name)
        errors = [line for line in r.stdout.splitlines() if ": error:" in line]
        wrong_line = USER_CODE.count("\n", 0, USER_CODE.index("wrong ="))
        self.assertEqual(len(errors), 1, r.stdout + r.stderr)
        self.assertIn(f"user.py:{wrong_line + 1}: error:", errors[0])
        self.assertIn('"threads"', errors[0])

    def test_installed_sdist_filters_with_the_module_it_is_given(self):
        # No module inside: the sdist is for a machine that has Quellix installed.
        module = os.path.join(os.path.abspath(ARGS.build_dir), "Quellix64.8bf")
        venv, python = self.venv_with("sdist-venv", self.sdist, "--no-build-isolation")
        (package, found, version), result = self.filtered_in(python, dict(self.env, QUELLIX_MODULE=module))
        self.assertTrue(package.startswith(os.path.join(venv, "lib")), package)
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(package), "_lib")))
        self.assertEqual((found, version), (module, project_version()))
        np.testing.assert_array_equal(result, self.in_tree_result())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
