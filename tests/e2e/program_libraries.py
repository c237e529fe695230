#!/usr/bin/python3
"""What the programs load before main: none of the image-file stack (OpenImageIO and what it
brings: OpenCV, BLAS), which only libquellix-files.so holds and which is opened when a file is
read. ldd lists every library the dynamic loader would map, the indirect ones included."""
import argparse
import subprocess
import sys
import unittest

ap = argparse.ArgumentParser()
ap.add_argument("--program", action="append", required=True, help="a program to check (again for more)")
ARGS, REST = ap.parse_known_args()
PROGRAMS = ARGS.program
IMAGE_STACK = ("libOpenImageIO", "libopencv", "libblas", "libopenblas", "liblapack", "libgdal")


def loaded(path):
    r = subprocess.run(["ldd", path], capture_output=True, text=True, check=True)
    return [line.split()[0] for line in r.stdout.splitlines() if line.strip()]


class ProgramLibraries(unittest.TestCase):
    def test_programs_load_no_image_file_library(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog):
                libs = loaded(prog)
                self.assertIn("libstdc++.so.6", libs)  # ldd did read it
                self.assertEqual([l for l in libs if l.startswith(IMAGE_STACK)], [])

    def test_the_file_library_holds_the_stack(self):
        files = PROGRAMS[0].rsplit("/", 1)[0] + "/libquellix-files.so"
        self.assertTrue(any(l.startswith("libOpenImageIO") for l in loaded(files)))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *REST], verbosity=2)
