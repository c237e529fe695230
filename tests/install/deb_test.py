"""The Debian package: built by cpack, its dependencies from dpkg-shlibdeps, and its content
used from an unpacked root without touching the machine. With QUELLIX_DEB_INSTALL=1, as root
(CI on a fresh machine), it is also installed with apt-get, used, and removed again."""
import argparse
import glob
import os
import sys
import tempfile
import unittest

from install_support import SAMPLE, project_version, run

ARGS = None


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="quellix-deb-")
        out = os.path.join(cls.tmp.name, "out")
        run([ARGS.cpack, "-G", "DEB", "--config", os.path.join(ARGS.build_dir, "CPackConfig.cmake"), "-B", out])
        debs = glob.glob(os.path.join(out, "quellix_*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp.name, "root")
        run(["dpkg-deb", "-x", cls.deb, cls.root])
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("QUELLIX_MODULE", "QUELLIX_DIRECT", "PYTHONPATH", "DISPLAY", "WAYLAND_DISPLAY")}
        cls.env["TMPDIR"] = cls.tmp.name

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields_and_dependencies(self):
        self.assertEqual(self.field("Package"), "quellix")
        self.assertEqual(self.field("Version"), project_version())
        self.assertEqual(self.field("Architecture"), run(["dpkg", "--print-architecture"]).stdout.strip())
        depends = [d.strip().split()[0] for d in self.field("Depends").split(",")]
        # Worked out from the binaries (the programs' image library, the C and C++ runtimes),
        # plus what the Python package imports.
        for package in ("libc6", "libstdc++6", "python3", "python3-numpy"):
            self.assertIn(package, depends)
        self.assertTrue(any(d.startswith("libopenimageio") for d in depends), depends)
        self.assertNotIn(";", self.field("Description"))

    def test_unpacked_tree_works_where_it_lies(self):
        usr = os.path.join(self.root, "usr")
        quellix = os.path.join(usr, "bin", "quellix")
        self.assertEqual(run([quellix, "--version"], env=self.env).stdout.strip(), f"quellix {project_version()}")
        out = os.path.join(self.tmp.name, "clean.png")
        run([quellix, "-q", SAMPLE, out], env=self.env)
        self.assertGreater(os.path.getsize(out), 1000)
        info = run([quellix, "--info"], env=self.env).stdout
        self.assertIn(os.path.join(usr, "lib", "quellix", "Quellix64.8bf"), info)
        # Stripped, but still the module with its exports.
        symbols = run(["nm", "-D", "--defined-only", os.path.join(usr, "lib", "quellix", "Quellix64.8bf")]).stdout
        self.assertIn("TLAPI_Process", symbols)
        site = os.path.join(usr, "lib", "python3", "dist-packages")
        r = run(["/usr/bin/python3", "-c", "import quellix; print(quellix.__version__); print(quellix.module_path())"],
                env=dict(self.env, PYTHONPATH=site), cwd=self.tmp.name)
        self.assertEqual(r.stdout.split(), [project_version(), os.path.join(usr, "lib", "quellix", "Quellix64.8bf")])
        for page in ("quellix", "quellix-direct"):
            r = run(["man", "-l", os.path.join(usr, "share", "man", "man1", page + ".1.gz")],
                    env=dict(self.env, MANPAGER="cat", PAGER="cat"))
            self.assertIn("SYNOPSIS", r.stdout)

    @unittest.skipUnless(os.environ.get("QUELLIX_DEB_INSTALL") == "1" and os.geteuid() == 0,
                         "QUELLIX_DEB_INSTALL=1 as root installs the package on this machine")
    def test_installed_with_apt(self):
        env = dict(self.env, DEBIAN_FRONTEND="noninteractive")
        run(["apt-get", "install", "-y", "--no-install-recommends", self.deb], env=env)
        try:
            self.assertEqual(run(["/usr/bin/quellix", "--version"], env=env).stdout.strip(),
                             f"quellix {project_version()}")
            out = os.path.join(self.tmp.name, "installed.png")
            run(["/usr/bin/quellix", "-q", SAMPLE, out], env=env)
            r = run(["/usr/bin/python3", "-c", "import quellix; print(quellix.module_path())"], env=env,
                    cwd=self.tmp.name)
            self.assertEqual(r.stdout.strip(), "/usr/lib/quellix/Quellix64.8bf")
            if os.path.exists("/usr/share/man/man1/quellix.1.gz"):
                self.assertIn("quellix", run(["man", "-P", "cat", "quellix"], env=env).stdout)
            else:
                # Minimal images tell dpkg to leave manual pages out.
                excluded = run(["sh", "-c", "cat /etc/dpkg/dpkg.cfg.d/* 2>/dev/null || true"]).stdout
                self.assertIn("path-exclude=/usr/share/man", excluded)
        finally:
            run(["apt-get", "purge", "-y", "quellix"], env=env)
        self.assertFalse(os.path.exists("/usr/bin/quellix"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cpack", default="cpack")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
