#!/usr/bin/python3
"""What the programs load before main: none of the image-file stack (OpenImageIO and what it
brings: OpenCV, BLAS), which only libquellix-files.so holds and which is opened when a file is
read. ldd lists every library the dynamic loader would map, the indirect ones included. The
GIMP plug-in and the host library it shares with quellix hold no part of the document layer at
all: nm lists what they define and what they still need."""
import argparse
import subprocess
import sys
import unittest

IMAGE_STACK = ("libOpenImageIO", "libopencv", "libblas", "libopenblas", "liblapack", "libgdal")
# The document layer's functions and the library it lives in, as a binary would name them.
DOCUMENT_LAYER = ("quellix::LoadDocument(", "quellix::SaveDocument(", "quellix::LoadMask(",
                  "quellix::LoadFileLayer(", "quellix_file_layer", "OpenImageIO", "OIIO::")

ARGS = None


def loaded(path):
    r = subprocess.run(["ldd", path], capture_output=True, text=True, check=True)
    return [line.split()[0] for line in r.stdout.splitlines() if line.strip()]


def symbols(path, *flags):
    """Demangled symbol names nm lists for `path` with `flags`."""
    r = subprocess.run(["nm", "-C", *flags, path], capture_output=True, text=True, check=True)
    return [line.split(None, 2)[-1] for line in r.stdout.splitlines() if line.strip() and ":" != line[-1:]]


def document_layer_names(names):
    return sorted({n for n in names if any(d in n for d in DOCUMENT_LAYER)})


class ProgramLibraries(unittest.TestCase):
    def test_programs_load_no_image_file_library(self):
        for prog in ARGS.programs + ([ARGS.gimp] if ARGS.gimp else []):
            with self.subTest(prog=prog):
                libs = loaded(prog)
                self.assertIn("libstdc++.so.6", libs)  # ldd did read it
                self.assertEqual([l for l in libs if l.startswith(IMAGE_STACK)], [])

    def test_the_file_library_holds_the_stack(self):
        files = ARGS.programs[0].rsplit("/", 1)[0] + "/libquellix-files.so"
        self.assertTrue(any(l.startswith("libOpenImageIO") for l in loaded(files)))

    def test_the_programs_reach_the_document_layer_through_the_file_library(self):
        for prog in ARGS.programs:
            with self.subTest(prog=prog):
                self.assertIn(b"libquellix-files.so", open(prog, "rb").read())

    def test_the_gimp_plug_in_holds_no_part_of_the_document_layer(self):
        if not ARGS.gimp:
            self.skipTest("quellix-gimp is not built")
        defined = symbols(ARGS.gimp, "--defined-only")
        self.assertTrue(any(n.startswith("quellix::RunFilter(") for n in defined))  # nm did read its symbols
        self.assertEqual(document_layer_names(defined + symbols(ARGS.gimp, "--undefined-only")), [])
        self.assertNotIn(b"libquellix-files.so", open(ARGS.gimp, "rb").read())

    def test_the_host_library_needs_no_part_of_the_document_layer(self):
        needed = symbols(ARGS.host_library, "--undefined-only")
        defined = symbols(ARGS.host_library, "--defined-only")
        self.assertTrue(any(n.startswith("quellix::RunFilter(") for n in defined))  # nm did read the archive
        self.assertEqual(document_layer_names(needed + defined), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host-library", required=True, help="libquellix_host.a")
    parser.add_argument("--gimp", default="", help="quellix-gimp, when it is built")
    parser.add_argument("--program", dest="programs", action="append", required=True,
                        help="quellix, then quellix-direct (the option once each)")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
