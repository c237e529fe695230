"""Builds the package from this folder alone, so that an sdist or a wheel can be made anywhere.

The version is read from quellix/_version.py, which scripts/build-wheel.sh writes from the
build's project version; without that file it comes from the
environment variable QUELLIX_VERSION. A module in quellix/_lib/ goes into the wheel, which is
then tagged for this platform: it holds machine code, though no Python extension.
"""
import os
import re
import tempfile

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
VERSION_FILE = os.path.join(HERE, "quellix", "_version.py")
BUNDLED = os.path.join(HERE, "quellix", "_lib", "Quellix64.8bf")


def package_version():
    try:
        with open(VERSION_FILE, encoding="utf-8") as f:
            m = re.search(r"^__version__ = ['\"]([^'\"]+)['\"]", f.read(), re.M)
        if not m:
            raise RuntimeError(f"{VERSION_FILE} states no __version__")
        return m.group(1)
    except FileNotFoundError:
        pass
    version = os.environ.get("QUELLIX_VERSION", "")
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*", version):
        raise RuntimeError(
            f"no package version: {VERSION_FILE} is missing (scripts/build-wheel.sh writes it) and "
            f"QUELLIX_VERSION is {'not set' if not version else repr(version)}; "
            "build with scripts/build-wheel.sh, or set QUELLIX_VERSION=X.Y.Z")
    return version


class BuildWithVersion(build_py):
    """A version given by QUELLIX_VERSION goes into the built package as quellix/_version.py."""

    def run(self):
        super().run()
        if os.path.isfile(VERSION_FILE):
            return  # built with the package's files
        target = os.path.join(self.build_lib, "quellix", "_version.py")
        text = ("# Made by the build from QUELLIX_VERSION.\n"
                f"__version__ = {package_version()!r}\n"
                "# Unknown here: the module is looked up (QUELLIX_MODULE, lib/quellix/).\n"
                "MODULE_PATH = None\n")
        # Through an exclusive temporary and a rename: never through a link left in build_lib.
        fd, tmp = tempfile.mkstemp(prefix="._version.py.", dir=os.path.dirname(target))
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(tmp, 0o644)
            os.replace(tmp, target)
        except BaseException:
            os.unlink(tmp)
            raise


class WithModule(Distribution):
    """Installed as platform code (platlib), which a machine-code module is."""

    def has_ext_modules(self):
        return True


def platform_wheel():
    """bdist_wheel for a wheel with the module inside: any Python 3, no Python ABI, this
    machine's platform."""
    try:  # setuptools' own from version 70, the wheel package's before
        from setuptools.command.bdist_wheel import bdist_wheel
    except ImportError:
        from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    return PlatformWheel


if os.path.isfile(BUNDLED):
    setup(version=package_version(), distclass=WithModule,
          cmdclass={"build_py": BuildWithVersion, "bdist_wheel": platform_wheel()})
else:
    setup(version=package_version(), cmdclass={"build_py": BuildWithVersion})
