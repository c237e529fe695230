"""The Debian packages: one cpack run makes them all, their dependencies come from
dpkg-shlibdeps and each other, lintian and python3-debian judge their metadata, apt works out
what a headless machine would get, and their content is used from an unpacked root without
touching the machine. With QUELLIX_DEB_INSTALL=1, as root (CI on a fresh machine), they are
also installed with apt-get, used from the installed paths, and purged one by one."""
import argparse
import glob
import gzip
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from install_support import ROOT, SAMPLE, project_version, run, unresolved_doc_links

ARGS = None
DEB_VERSION = project_version() + "-1"
MODULE = "usr/lib/quellix/Quellix64.8bf"


def gimp_plugin_path():
    """Where GIMP looks for system plug-ins, by its own pkg-config file."""
    gimp = subprocess.run(["pkg-config", "--variable=gimplibdir", "gimp-2.0"], capture_output=True, text=True)
    return os.path.join(gimp.stdout.strip().lstrip("/") or "usr/lib/gimp/2.0", "plug-ins", "quellix-gimp", "quellix-gimp")


# package: section, architecture (any: the machine's), packages its Depends must name (a
# trailing * for any name so beginning), files it must hold.
PACKAGES = {
    "libquellix": ("libs", "any", [], [MODULE]),
    "libquellix-dev": ("libdevel", "any", ["libquellix"],
                       ["usr/include/quellix/direct_api.h", "usr/include/quellix/version.h",
                        "usr/lib/quellix/libquellix.so", "usr/lib/pkgconfig/quellix.pc",
                        "usr/lib/cmake/Quellix/QuellixConfig.cmake"]),
    "quellix": ("graphics", "any", ["libquellix", "libopenimageio*"],
                ["usr/bin/quellix", "usr/bin/quellix-direct", "usr/lib/quellix/libquellix-files.so",
                 "usr/share/man/man1/quellix.1.gz", "usr/share/doc/quellix/README.md",
                 "usr/share/doc/quellix/manual.html"]),
    "quellix-dialog": ("graphics", "any", ["libquellix", "libqt6widgets6"],
                       ["usr/lib/quellix/libquellix_qt_window.so"]),
    "python3-quellix": ("python", "all", ["libquellix", "python3", "python3-numpy"],
                        ["usr/lib/python3/dist-packages/quellix/__init__.py",
                         "usr/lib/python3/dist-packages/quellix/_version.py"]),
    "gimp-plugin-quellix": ("graphics", "any", ["libquellix", "gimp", "libgimp2.0"], [gimp_plugin_path()]),
}
# The packages a headless machine installs; nothing of Qt or GIMP may come with them.
HEADLESS = ("libquellix", "quellix", "python3-quellix")
NOT_HEADLESS = re.compile(r"^(lib)?qt6|^libqt|^gimp|^libgimp")


def package_files(root):
    """Files and links under an unpacked root, relative to it."""
    found = set()
    for folder, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, n), root) for n in names)
    return found


def apt_closure(debs, status):
    """The packages apt would install for `debs` on a machine whose dpkg status is `status`,
    without recommendations, with their installed and download sizes in KiB."""
    r = subprocess.run(["apt-get", "-o", "Dir::State::status=" + status, "-o", "APT::Install-Recommends=false",
                        "-o", "Debug::NoLocking=1", "--simulate", "install", *debs],
                       capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    if r.returncode != 0:
        raise unittest.SkipTest("apt cannot work out the dependencies here (no package lists?): " + r.stderr[-300:])
    return sorted({line.split()[1] for line in r.stdout.splitlines() if line.startswith("Inst ")})


class DebianPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="quellix-deb-")
        cls.out = os.path.join(cls.tmp.name, "out")
        run([ARGS.cpack, "-G", "DEB", "--config", os.path.join(ARGS.build_dir, "CPackConfig.cmake"), "-B", cls.out])
        cls.debs = {os.path.basename(d).split("_")[0]: d for d in glob.glob(os.path.join(cls.out, "*.deb"))}
        # The dialog and the plug-in are made when Qt and libgimp were there to build them.
        built = {"quellix-dialog": "libquellix_qt_window.so", "gimp-plugin-quellix": "quellix-gimp"}
        cls.expected = sorted(p for p in PACKAGES
                              if p not in built or os.path.exists(os.path.join(ARGS.build_dir, built[p])))
        cls.roots = {}
        cls.root = os.path.join(cls.tmp.name, "all")  # every package unpacked into one root
        for name, deb in cls.debs.items():
            cls.roots[name] = os.path.join(cls.tmp.name, "pkg", name)
            os.makedirs(cls.roots[name])
            run(["dpkg-deb", "-x", deb, cls.roots[name]])
            run(["dpkg-deb", "-x", deb, cls.root])
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("QUELLIX_MODULE", "QUELLIX_DIRECT", "PYTHONPATH", "DISPLAY", "WAYLAND_DISPLAY")}
        cls.env["TMPDIR"] = cls.tmp.name

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, package, name):
        return run(["dpkg-deb", "-f", self.debs[package], name]).stdout.strip()

    def test_control_fields_and_dependencies(self):
        self.assertEqual(sorted(self.debs), self.expected)
        machine = run(["dpkg", "--print-architecture"]).stdout.strip()
        for package in self.expected:
            section, arch, needs, _ = PACKAGES[package]
            with self.subTest(package):
                self.assertEqual(self.field(package, "Package"), package)
                self.assertEqual(self.field(package, "Version"), DEB_VERSION)
                self.assertEqual(self.field(package, "Architecture"), machine if arch == "any" else arch)
                self.assertEqual(self.field(package, "Section"), section)
                depends = [d.strip() for d in self.field(package, "Depends").split(",") if d.strip()]
                names = [d.split()[0] for d in depends]
                for need in needs:
                    self.assertTrue(any(n == need or (need.endswith("*") and n.startswith(need[:-1])) for n in names),
                                    f"{need} is not among {names}")
                # One build: the packages of it hold together only at the same version.
                ours = [d for d in depends if d.split()[0] in PACKAGES]
                self.assertEqual(ours, [f"libquellix (= {DEB_VERSION})"] if needs else [])
                if package == "libquellix":
                    # The module needs the C and C++ runtimes alone.
                    self.assertEqual(sorted(names), ["libc6", "libgcc-s1", "libstdc++6"])
                description = self.field(package, "Description")
                self.assertNotIn(";", description)

    def test_every_installed_file_is_in_exactly_one_package(self):
        # Under DESTDIR: a rule with an absolute folder stays inside too.
        staged = os.path.join(self.tmp.name, "install")
        run([ARGS.cmake, "--install", ARGS.build_dir, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=staged))
        prefix = os.path.join(staged, "usr")
        installed = {os.path.join("usr", p) for p in package_files(prefix)}
        own = {name: package_files(root) for name, root in self.roots.items()}
        packaged = [f for files in own.values() for f in files
                    if not re.fullmatch(r"usr/share/doc/[^/]+/(copyright|changelog\.Debian\.gz)", f)]
        self.assertEqual(len(packaged), len(set(packaged)), "a file is in two packages")
        self.assertEqual(sorted(installed ^ set(packaged)), [])
        for package in self.expected:
            with self.subTest(package):
                self.assertEqual([f for f in PACKAGES[package][3] if f not in own[package]], [])
        self.assertEqual(os.readlink(os.path.join(self.roots["libquellix-dev"], "usr/lib/quellix/libquellix.so")),
                         "Quellix64.8bf")

    def test_copyright_and_changelog_in_each(self):
        try:
            from debian.copyright import Copyright
        except ImportError:
            self.skipTest("python3-debian is missing: run scripts/install-deps.sh")
        with open(os.path.join(ROOT, "LICENSE")) as f:
            licence = f.read()
        holders = re.search(r"Copyright \(c\) (.+)", licence).group(1)
        terms = " ".join(licence.split("\n", 3)[3].split())
        changelogs = set()
        for package in self.expected:
            doc = os.path.join(self.roots[package], "usr", "share", "doc", package)
            with self.subTest(package):
                with open(os.path.join(doc, "copyright")) as f:
                    c = Copyright(f, strict=True)
                files = c.find_files_paragraph("usr/bin/anything")
                self.assertEqual(files.copyright, holders)
                self.assertEqual(files.license.synopsis, "Expat")
                self.assertEqual(" ".join(next(c.all_license_paragraphs()).license.text.split()), terms)
                with open(os.path.join(doc, "changelog.Debian.gz"), "rb") as f:
                    raw = f.read()
                # No file name and no time in the gzip header: the bytes follow from the text.
                self.assertEqual((raw[3] & 0x08, raw[4:8]), (0, b"\0\0\0\0"))
                plain = os.path.join(self.tmp.name, package + ".changelog")
                with open(plain, "wb") as f:
                    f.write(gzip.decompress(raw))
                parsed = run(["dpkg-parsechangelog", "-l", plain]).stdout
                self.assertIn(f"\nVersion: {DEB_VERSION}\n", parsed)
                self.assertIn("Source: quellix\n", parsed)
                changelogs.add(raw)
        self.assertEqual(len(changelogs), 1)

    def test_lintian_finds_nothing_that_matters(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is missing: run scripts/install-deps.sh")
        # What stays: the first entry closes no bug (these go to no archive); dpkg-deb's
        # ldconfig call for libraries in a folder of their own is harmless; the module is not
        # in a multiarch folder, so neither is its pkg-config file.
        r = subprocess.run(["lintian", "--fail-on", "error,warning", "--suppress-tags",
                            "initial-upload-closes-no-bugs,maintscript-calls-ldconfig,"
                            "pkg-config-unavailable-for-cross-compilation", *self.debs.values()],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, [l for l in r.stdout.splitlines() if re.match(r"[EW]: ", l)]), (0, []),
                         r.stdout + r.stderr)

    def test_headless_install_pulls_no_qt_and_no_gimp(self):
        # As apt sees a machine with nothing installed: every package the set needs is listed.
        status = os.path.join(self.tmp.name, "empty-status")
        open(status, "w").close()
        headless = apt_closure([self.debs[p] for p in HEADLESS], status)
        self.assertIn("libopenimageio2.4", " ".join(headless))
        self.assertEqual([p for p in headless if NOT_HEADLESS.search(p)], [])
        full = apt_closure(list(self.debs.values()), status)
        if "gimp-plugin-quellix" in self.debs:
            self.assertIn("gimp", full)
        if "quellix-dialog" in self.debs:
            self.assertIn("libqt6widgets6", full)
        print(f"from nothing: headless {len(headless)} packages, all of Quellix {len(full)}", file=sys.stderr)

    def test_unpacked_tree_works_where_it_lies(self):
        usr = os.path.join(self.root, "usr")
        quellix = os.path.join(usr, "bin", "quellix")
        self.assertEqual(run([quellix, "--version"], env=self.env).stdout.strip(), f"quellix {project_version()}")
        out = os.path.join(self.tmp.name, "clean.png")
        run([quellix, "-q", SAMPLE, out], env=self.env)
        self.assertGreater(os.path.getsize(out), 1000)
        self.assertIn(os.path.join(usr, "lib", "quellix", "Quellix64.8bf"), run([quellix, "--info"], env=self.env).stdout)
        # Stripped, but still the module with its exports.
        symbols = run(["nm", "-D", "--defined-only", os.path.join(self.root, MODULE)]).stdout
        self.assertIn("TLAPI_Process", symbols)
        site = os.path.join(usr, "lib", "python3", "dist-packages")
        r = run(["/usr/bin/python3", "-B", "-c", "import quellix; print(quellix.__version__); print(quellix.module_path())"],
                env=dict(self.env, PYTHONPATH=site), cwd=self.tmp.name)
        self.assertEqual(r.stdout.split(), [project_version(), os.path.join(self.root, MODULE)])
        for page in ("quellix", "quellix-direct"):
            r = run(["man", "-l", os.path.join(usr, "share", "man", "man1", page + ".1.gz")],
                    env=dict(self.env, MANPAGER="cat", PAGER="cat"))
            self.assertIn("SYNOPSIS", r.stdout)

    def test_each_packages_doc_links_resolve_within_it(self):
        for package in self.expected:
            with self.subTest(package):
                missing, _ = unresolved_doc_links(os.path.join(self.roots[package], "usr", "share", "doc"))
                self.assertEqual(missing, [])

    @unittest.skipUnless(os.environ.get("QUELLIX_DEB_INSTALL") == "1" and os.geteuid() == 0,
                         "QUELLIX_DEB_INSTALL=1 as root installs the packages on this machine")
    def test_installed_with_apt_and_purged_one_by_one(self):
        env = dict(self.env, DEBIAN_FRONTEND="noninteractive")
        present = [p for p in PACKAGES if subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", p],
                                                         capture_output=True, text=True).stdout == "installed"]
        if present:
            self.skipTest(f"{present} already installed here: not ours to remove")
        run(["apt-get", "install", "-y", "--no-install-recommends", *self.debs.values()], env=env)
        listed = {p: [f for f in run(["dpkg-query", "-L", p]).stdout.splitlines() if os.path.isfile(f)]
                  for p in self.expected}
        try:
            for package in self.expected:
                with self.subTest(package):
                    self.assertEqual([f for f in PACKAGES[package][3] if "/" + f not in listed[package]], [])
            self.used_from_the_installed_paths(env)
        finally:
            # Leaves first: each purge takes one package and leaves the rest working.
            for package in ["gimp-plugin-quellix", "quellix-dialog", "python3-quellix", "libquellix-dev",
                            "quellix", "libquellix"]:
                if package in self.expected:
                    run(["apt-get", "purge", "-y", package], env=env)
                    with self.subTest(purged=package):
                        self.assertEqual([f for f in listed[package] if os.path.lexists(f)], [])
                        status = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", package],
                                                capture_output=True, text=True).stdout
                        self.assertIn(status, ("", "not-installed"))
                        if package == "quellix-dialog":
                            # The programs stay; the dialog is gone and said to be.
                            self.assertEqual(self.dialog_status(env), 10)
        # Nothing of ours is left: not a folder, not a byte-compiled cache.
        left = [p for p in ["/usr/lib/quellix", "/usr/include/quellix", "/usr/lib/cmake/Quellix",
                            "/usr/lib/python3/dist-packages/quellix", os.path.dirname("/" + gimp_plugin_path()),
                            *(f"/usr/share/doc/{p}" for p in PACKAGES)] if os.path.lexists(p)]
        self.assertEqual(left, [])

    def used_from_the_installed_paths(self, env):
        self.assertEqual(run(["/usr/bin/quellix", "--version"], env=env).stdout.strip(), f"quellix {project_version()}")
        out = os.path.join(self.tmp.name, "installed.png")
        run(["/usr/bin/quellix", "-q", SAMPLE, out], env=env)
        # As root an import writes caches beside the package: the purge must take them too.
        r = run(["/usr/bin/python3", "-c", "import quellix; print(quellix.module_path())"], env=env, cwd=self.tmp.name)
        self.assertEqual(r.stdout.strip(), "/" + MODULE)
        if os.path.exists("/usr/share/man/man1/quellix.1.gz"):
            self.assertIn("quellix", run(["man", "-P", "cat", "quellix"], env=env).stdout)
        else:
            # Minimal images tell dpkg to leave manual pages out.
            excluded = run(["sh", "-c", "cat /etc/dpkg/dpkg.cfg.d/* 2>/dev/null || true"]).stdout
            self.assertIn("path-exclude=/usr/share/man", excluded)
        if "quellix-dialog" in self.expected:
            # The module finds the window library beside itself and shows the dialog.
            self.assertEqual(self.dialog_status(env), 0)
        if "gimp-plugin-quellix" in self.expected:
            self.gimp_runs_the_installed_plugin(env, out)

    def dialog_status(self, env):
        """quellix --dialog under a private Xvfb, Enter pressed on the dialog when it shows: its
        exit status (10 when no dialog could be shown); skipped without Xvfb and xdotool."""
        xvfb, xdotool = shutil.which("Xvfb"), shutil.which("xdotool")
        if not xvfb or not xdotool:
            self.skipTest("needs Xvfb and xdotool")
        r_fd, w_fd = os.pipe()
        server = subprocess.Popen([xvfb, "-displayfd", str(w_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                  pass_fds=(w_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w_fd)
        number = b""
        while not number.endswith(b"\n") and select.select([r_fd], [], [], 30)[0]:
            chunk = os.read(r_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(r_fd)
        xenv = dict(env, DISPLAY=":" + number.decode().strip())
        runtime = tempfile.mkdtemp(dir=self.tmp.name)
        try:
            program = subprocess.Popen(["/usr/bin/quellix", "-q", "--dialog", SAMPLE,
                                        os.path.join(self.tmp.name, "dialog.png")],
                                       env=dict(xenv, XDG_RUNTIME_DIR=runtime), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            deadline = time.monotonic() + 60
            while program.poll() is None and time.monotonic() < deadline:
                found = subprocess.run([xdotool, "search", "--onlyvisible", "--name", "Quellix"], env=xenv,
                                       capture_output=True, text=True).stdout.split()
                if found:
                    subprocess.run([xdotool, "windowfocus", "--sync", found[0], "key", "Return"], env=xenv,
                                   capture_output=True)
                time.sleep(0.3)
            if program.poll() is None:
                program.kill()
            program.communicate()
            return program.returncode
        finally:
            server.kill()
            server.wait()

    def gimp_runs_the_installed_plugin(self, env, reference):
        """GIMP, on a profile it makes fresh, finds the plug-in in its system folder under the
        menu entry, and the plug-in filters with the installed module as quellix does."""
        gimp = shutil.which("gimp-console-2.10") or shutil.which("gimp-2.10")
        if not gimp:
            self.skipTest("GIMP 2.10 is not installed")
        profile = os.path.join(self.tmp.name, "gimp-profile")
        out = os.path.join(self.tmp.name, "gimp.png")
        script = (f'(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{SAMPLE}" "{SAMPLE}")))'
                  ' (drw (car (gimp-image-get-active-drawable image))))'
                  ' (plug-in-quellix RUN-NONINTERACTIVE image drw 60 6 8)'
                  f' (file-png-save2 RUN-NONINTERACTIVE image drw "{out}" "{out}" 0 9 0 0 0 0 0 0 1))')
        r = run([gimp, "-i", "-d", "-f", "-b", script, "-b", "(gimp-quit 0)"],
                env=dict(env, GIMP2_DIRECTORY=profile), stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual([l for l in (r.stdout + r.stderr).splitlines() if "GIMP-Error" in l], [])
        with open(os.path.join(profile, "pluginrc"), encoding="latin-1") as f:
            rc = f.read()
        # GIMP names its system plug-in folder ${gimp_plug_in_dir} there.
        self.assertIn('(plug-in-def "${gimp_plug_in_dir}/plug-ins/quellix-gimp/quellix-gimp"', rc)
        self.assertRegex(rc, r'"Remove Patterns \(Quellix\)\.\.\."\s+\d+\s+\(menu-path "<Image>/Filters/Enhance"\)')
        # Both write PNG from the same 8-bit pixels: compared as decoded by OpenImageIO.
        diff = subprocess.run(["oiiotool", "--diff", reference, out], capture_output=True, text=True)
        self.assertEqual(diff.returncode, 0, diff.stdout[-800:])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--cmake", default="cmake")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
