#!/usr/bin/python3
"""Packs the Windows zip with cpack and reads it back with Python's zipfile: one folder named
for the version, the module as a stripped PE32+ DLL equal in code to the built one, the
manual with every picture it shows, and texts with Windows line ends.

    windows_package_test.py BUILD_WIN64 VERSION
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD, VERSION = sys.argv[1], sys.argv[2]
TOP = f"Quellix-{VERSION}-win64/"


def pe_sections(data):
    """(machine, optional-header magic, {section name: raw bytes}) of a PE image."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    machine, nsections = struct.unpack_from("<HH", data, pe + 4)
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    table = pe + 24 + opt_size
    sections = {}
    for i in range(nsections):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("latin-1")
        size, offset = struct.unpack_from("<II", data, entry + 16)
        sections[name] = data[offset:offset + size]
    return machine, magic, sections


class WindowsPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.TemporaryDirectory()
        subprocess.run(["cpack", "-G", "ZIP", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                        "-B", cls.out.name], check=True, stdout=subprocess.DEVNULL)
        path = os.path.join(cls.out.name, f"Quellix-{VERSION}-win64.zip")
        cls.zip = zipfile.ZipFile(path)
        cls.names = cls.zip.namelist()

    @classmethod
    def tearDownClass(cls):
        cls.zip.close()
        cls.out.cleanup()

    def test_archive_is_whole_and_in_one_folder(self):
        self.assertIsNone(self.zip.testzip())
        self.assertEqual([n for n in self.names if not n.startswith(TOP)], [])
        for name in ("Quellix64.8bf", "README.txt", "LICENSE.txt", "docs/manual.html"):
            self.assertIn(TOP + name, self.names)
        self.assertFalse([n for n in self.names if n.endswith((".a", ".lib", ".def"))])

    def test_module_is_the_stripped_build(self):
        packed = self.zip.read(TOP + "Quellix64.8bf")
        with open(os.path.join(BUILD, "Quellix64.8bf"), "rb") as f:
            built = f.read()
        machine, magic, sections = pe_sections(packed)
        self.assertEqual((machine, magic), (0x8664, 0x20B))  # x86-64, PE32+
        self.assertFalse([n for n in sections if n.startswith((".debug", "/"))], list(sections))
        self.assertIn(".rsrc", sections)
        built_sections = pe_sections(built)[2]
        for name in (".text", ".rdata"):
            self.assertEqual(sections[name], built_sections[name], name)

    def test_manual_pictures_are_packed(self):
        html = self.zip.read(TOP + "docs/manual.html").decode("utf-8")
        pictures = re.findall(r'<img[^>]*src="([^"]+)"', html)
        self.assertTrue(pictures)
        for src in pictures:
            self.assertIn(TOP + "docs/" + src, self.names)

    def test_texts_have_windows_line_ends_and_the_version(self):
        for name in ("README.txt", "LICENSE.txt"):
            text = self.zip.read(TOP + name)
            self.assertNotIn(b"\n", text.replace(b"\r\n", b""), name)
        readme = self.zip.read(TOP + "README.txt").decode("ascii")
        self.assertIn(f"Quellix {VERSION} for 64-bit Windows", readme)
        self.assertNotIn("@QUELLIX_VERSION@", readme)
        self.assertIn("Plug-ins", readme)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
