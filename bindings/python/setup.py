"""The version comes from the project's CMakeLists.txt and is written into the built
package as quellix/_version.py, so that it is stated in one place only."""
import os
import tempfile
import re

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    path = os.path.join(HERE, "..", "..", "CMakeLists.txt")
    with open(path, encoding="utf-8") as f:
        m = re.search(r"^project\(Quellix VERSION ([0-9.]+)", f.read(), re.M)
    if not m:
        raise RuntimeError(f"no project version in {path}")
    return m.group(1)


class BuildWithVersion(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "quellix", "_version.py")
        text = ("# Made by the build from the project version.\n"
                f"__version__ = {project_version()!r}\n"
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


setup(version=project_version(), cmdclass={"build_py": BuildWithVersion})
