#!/usr/bin/python3
"""The module's property list (PiPL) and terminology (aete) as a Windows host reads them, decoded
here from their published binary layouts and held against the resource record the module
carries. The record is read with ctypes, which lays out C structures as the compiler does.

Linux tree: the record from the module's .quellix.resources section (objcopy), the two
resources as the build's writer makes them. Windows tree: record and resources both out of
Quellix64.8bf, found through objdump's reading of its export and resource tables; besides, the
DLL's imports are system DLLs only and its exports exactly those of exports.map."""
import argparse
import ctypes
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
TEXT, LONG_TEXT, MAX_TERMS = 64, 256, 8


class FilterCase(ctypes.Structure):
    _fields_ = [("inputHandling", ctypes.c_uint8), ("outputHandling", ctypes.c_uint8),
                ("flags1", ctypes.c_uint8), ("flags2", ctypes.c_uint8)]


class PropertyList(ctypes.Structure):
    _fields_ = [("vendor", ctypes.c_uint32), ("kind", ctypes.c_uint32), ("name", ctypes.c_char * TEXT),
                ("category", ctypes.c_char * TEXT), ("interfaceVersion", ctypes.c_uint32),
                ("entryPoint", ctypes.c_char * TEXT), ("modes", ctypes.c_uint32),
                ("scriptingVersion", ctypes.c_int32), ("scriptingClass", ctypes.c_uint32),
                ("scriptingEvent", ctypes.c_uint32), ("terminologyId", ctypes.c_int32),
                ("scriptingScope", ctypes.c_char * TEXT), ("enableIf", ctypes.c_char * LONG_TEXT),
                ("maxWidth", ctypes.c_int32), ("maxHeight", ctypes.c_int32),
                ("filterLayerSupport", ctypes.c_uint32), ("filterCases", FilterCase * 7),
                ("moduleVersion", ctypes.c_char * TEXT)]


class TermParameter(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * TEXT), ("key", ctypes.c_uint32), ("type", ctypes.c_uint32),
                ("flags", ctypes.c_uint32), ("minimum", ctypes.c_double), ("maximum", ctypes.c_double),
                ("defaultValue", ctypes.c_double), ("label", ctypes.c_char * TEXT)]


class Terminology(ctypes.Structure):
    _fields_ = [("formatMajor", ctypes.c_uint16), ("formatMinor", ctypes.c_uint16),
                ("language", ctypes.c_int16), ("script", ctypes.c_int16),
                ("suiteName", ctypes.c_char * TEXT), ("suiteDescription", ctypes.c_char * TEXT),
                ("suiteId", ctypes.c_uint32), ("suiteLevel", ctypes.c_int16), ("suiteVersion", ctypes.c_int16),
                ("eventName", ctypes.c_char * TEXT), ("eventDescription", ctypes.c_char * TEXT),
                ("eventClass", ctypes.c_uint32), ("eventId", ctypes.c_uint32), ("replyType", ctypes.c_uint32),
                ("directParamType", ctypes.c_uint32), ("directParamFlags", ctypes.c_uint32),
                ("parameterCount", ctypes.c_int32), ("parameters", TermParameter * MAX_TERMS)]


class Resources(ctypes.Structure):
    _fields_ = [("magic", ctypes.c_uint32), ("layoutVersion", ctypes.c_uint32), ("recordSize", ctypes.c_uint32),
                ("resourceId", ctypes.c_int32), ("pipl", PropertyList), ("terms", Terminology)]


def code(text):
    return struct.unpack(">I", text.encode("latin-1"))[0]


def text(c):
    return struct.pack(">I", c).decode("latin-1")


class Reader:
    """Little-endian fields in order; texts with a length byte or a NUL."""

    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def take(self, fmt):
        v = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return v if len(v) > 1 else v[0]

    def pascal(self):
        n = self.take("B")
        s = self.data[self.at:self.at + n]
        self.at += n
        return s.decode("latin-1")

    def cstring(self):
        end = self.data.index(b"\0", self.at)
        s = self.data[self.at:end]
        self.at = end + 1
        return s.decode("latin-1")


def decode_pipl(data):
    r = Reader(data)
    prefix, version, count = r.take("H"), r.take("i"), r.take("I")
    props = []
    for _ in range(count):
        vendor, key, pid, length = r.take("IIiI")
        props.append((text(vendor), text(key), pid, data[r.at:r.at + length]))
        r.at += (length + 3) & ~3  # data padded to four bytes
    return prefix, version, props, r.at


def decode_aete(data):
    r = Reader(data)
    t = {"prefix": r.take("H"), "major": r.take("B"), "minor": r.take("B"), "language": r.take("h"),
         "script": r.take("h"), "suites": r.take("h")}
    t["suiteName"], t["suiteDescription"] = r.pascal(), r.pascal()
    t["suiteId"], t["suiteLevel"], t["suiteVersion"], t["events"] = r.take("Ihhh")
    t["eventName"], t["eventDescription"] = r.pascal(), r.pascal()
    t["eventClass"], t["eventId"], t["replyType"] = r.take("III")
    t["replyDescription"], t["replyFlags"] = r.pascal(), r.take("H")
    t["directParamType"] = r.take("I")
    t["directDescription"], t["directParamFlags"] = r.pascal(), r.take("H")
    t["parameters"] = []
    for _ in range(r.take("h")):
        name = r.pascal()
        key, kind = r.take("II")
        description = r.pascal()
        t["parameters"].append((name, key, kind, description, r.take("H")))
    t["classes"], t["comparisons"], t["enumerations"] = r.take("hhh")
    t["end"] = r.at
    return t


def run(*cmd):
    return subprocess.run(list(cmd), capture_output=True, text=True, check=True).stdout


class PeFile:
    """Quellix64.8bf as objdump reads it: sections, exports and resources, by file offset."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.bytes = f.read()
        self.headers = run(ARGS.objdump, "-p", path)
        self.base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", self.headers, re.M).group(1), 16)
        self.sections = []
        for m in re.finditer(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)",
                             run(ARGS.objdump, "-h", path), re.M):
            self.sections.append((m.group(1), int(m.group(3), 16) - self.base, int(m.group(2), 16),
                                  int(m.group(4), 16)))

    def at_rva(self, rva, size):
        for _, start, length, offset in self.sections:
            if start <= rva and rva + size <= start + length:
                return self.bytes[offset + rva - start:offset + rva - start + size]
        raise AssertionError("RVA %#x is in no section" % rva)

    def exports(self):
        table = self.headers.split("Export Address Table -- Ordinal Base")[1]
        rvas = {int(i): int(v, 16) for i, v in re.findall(r"\[\s*(\d+)\] \+base\[\s*\d+\]\s+([0-9a-f]+) Export RVA",
                                                           table)}
        names = self.headers.split("[Ordinal/Name Pointer] Table")[1].split("\n\n")[0]
        return {n: rvas[int(i)] for i, n in re.findall(r"\[\s*(\d+)\]\s+(\S+)", names)}

    def resources(self):
        """{(type, id): bytes}: types named by text or number, from the resource directory."""
        found, kind, ident = {}, None, None
        section = self.headers.split("The .rsrc Resource Directory section:")[1]
        for line in section.splitlines():
            # (Brackets as \x5b \x5d: CMake reads this file for its cases and counts them.)
            m = re.match(r"^0[0-9a-f]{2}   Entry: (?:name: \x5b[^\x5d]*\x5d: (\S+)|ID: (0x[0-9a-f]+)),", line)
            if m:
                kind = m.group(1) or int(m.group(2), 16)
                continue
            m = re.match(r"^0[0-9a-f]{2}     Entry: ID: (0x[0-9a-f]+)", line)
            if m:
                ident = int(m.group(1), 16)
                continue
            m = re.search(r"Leaf: Addr: (0x[0-9a-f]+), Size: (0x[0-9a-f]+)", line)
            if m:
                found[(kind, ident)] = self.at_rva(int(m.group(1), 16), int(m.group(2), 16))
        return found

    def imports(self):
        return re.findall(r"DLL Name: (\S+)", self.headers)


def load_record():
    size = ctypes.sizeof(Resources)
    if ARGS.pe_module:
        pe = PeFile(ARGS.pe_module)
        raw = pe.at_rva(pe.exports()["QuellixPlugInResources"], size)
    else:
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "record.bin")
            run(ARGS.objcopy, "-O", "binary", "--only-section=.quellix.resources", ARGS.elf_module, out)
            with open(out, "rb") as f:
                raw = f.read()
    return Resources.from_buffer_copy(raw[:size]), len(raw)


def load_resources():
    if ARGS.pe_module:
        res = PeFile(ARGS.pe_module).resources()
        # The resource compiler stores type names in capitals; hosts look them up either way.
        return res[("PIPL", 16000)], res[("AETE", 16000)]
    with tempfile.TemporaryDirectory() as d:
        pipl, aete = os.path.join(d, "pipl.bin"), os.path.join(d, "aete.bin")
        run(ARGS.writer, pipl, aete)
        with open(pipl, "rb") as p, open(aete, "rb") as a:
            return p.read(), a.read()


class Resources16000(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.record, cls.raw_size = load_record()
        cls.pipl_bytes, cls.aete_bytes = load_resources()

    def test_the_record_is_the_documented_one(self):
        r = self.record
        self.assertEqual(r.magic, code("QXRS"))
        self.assertEqual(r.recordSize, ctypes.sizeof(Resources), "the C layout and ctypes' agree")
        self.assertGreaterEqual(self.raw_size, r.recordSize)
        self.assertEqual(r.resourceId, 16000)

    def test_the_property_list_decodes_to_the_record(self):
        p = self.record.pipl
        prefix, version, props, end = decode_pipl(self.pipl_bytes)
        self.assertEqual((prefix, version), (1, 0))
        self.assertEqual(end, len(self.pipl_bytes), "nothing after the last property")
        keys = [k for _, k, _, _ in props]
        self.assertEqual(keys, ["kind", "name", "catg", "vers", "8664", "mode", "hstm", "enbl", "ms32",
                                "flly", "fici"])
        for vendor, key, pid, _ in props:
            self.assertEqual((vendor, pid), (text(p.vendor), 0), key)
        data = {k: d for _, k, _, d in props}
        self.assertEqual(text(struct.unpack("<I", data["kind"])[0]), "8BFM")
        self.assertEqual(struct.unpack("<I", data["kind"])[0], p.kind)
        for key, field in (("name", p.name), ("catg", p.category)):
            self.assertEqual(Reader(data[key]).pascal(), field.decode(), key)
            self.assertEqual(len(data[key]), 1 + len(field), key)
        self.assertEqual(struct.unpack("<I", data["vers"])[0], p.interfaceVersion)
        self.assertEqual(data["8664"], p.entryPoint + b"\0")
        self.assertEqual(data["8664"], b"PluginMain\0")
        # A set of flags, mode 0 in the top bit of the first byte.
        self.assertEqual(len(data["mode"]), 2)
        flags = (data["mode"][0] << 8) | data["mode"][1]
        self.assertEqual({m for m in range(16) if flags & (0x8000 >> m)},
                         {m for m in range(16) if p.modes & (1 << m)})
        h = Reader(data["hstm"])
        self.assertEqual(h.take("iIIh"), (p.scriptingVersion, p.scriptingClass, p.scriptingEvent, p.terminologyId))
        self.assertEqual(h.cstring(), p.scriptingScope.decode())
        self.assertEqual(h.at, len(data["hstm"]))
        self.assertEqual(data["enbl"], p.enableIf + b"\0")
        self.assertEqual(struct.unpack("<ii", data["ms32"]), (p.maxHeight, p.maxWidth))
        self.assertEqual(struct.unpack("<I", data["flly"])[0] >> 31, 1 if p.filterLayerSupport else 0)
        self.assertEqual(struct.unpack("<I", data["flly"])[0] & 0x7FFFFFFF, 0)
        self.assertEqual(list(data["fici"]),
                         [b for c in p.filterCases for b in (c.inputHandling, c.outputHandling, c.flags1, c.flags2)])

    def test_the_terminology_decodes_to_the_record(self):
        t = self.record.terms
        a = decode_aete(self.aete_bytes)
        self.assertEqual(a["end"], len(self.aete_bytes))
        self.assertEqual((a["major"], a["minor"], a["language"], a["script"]),
                         (t.formatMajor, t.formatMinor, t.language, t.script))
        self.assertEqual((a["suites"], a["events"]), (1, 1))
        for field in ("suiteName", "suiteDescription", "eventName", "eventDescription"):
            self.assertEqual(a[field], getattr(t, field).decode(), field)
        for field in ("suiteId", "suiteLevel", "suiteVersion", "eventClass", "eventId", "replyType",
                      "directParamType", "directParamFlags"):
            self.assertEqual(a[field], getattr(t, field), field)
        self.assertEqual(text(a["eventId"]), "qxKn")
        self.assertEqual(len(a["parameters"]), t.parameterCount)
        for got, want in zip(a["parameters"], t.parameters):
            self.assertEqual(got, (want.name.decode(), want.key, want.type, want.label.decode(), want.flags))
        self.assertEqual({text(k) for _, k, _, _, _ in a["parameters"]}, {"epsT", "NoRd", "LFct"})
        self.assertEqual((a["classes"], a["comparisons"], a["enumerations"]), (0, 0, 0))


class WindowsModule(unittest.TestCase):
    """The DLL itself: what it needs and what it offers."""

    @classmethod
    def setUpClass(cls):
        if not ARGS.pe_module:
            raise unittest.SkipTest("no Windows module")
        cls.pe = PeFile(ARGS.pe_module)

    def test_it_is_a_64_bit_windows_dll(self):
        self.assertRegex(run("file", "-b", ARGS.pe_module), r"^PE32\+ executable \(DLL\).*x86-64")

    def test_it_imports_system_dlls_only(self):
        system = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll",
                  "advapi32.dll", "msvcrt.dll"}
        imports = [n.lower() for n in self.pe.imports()]
        self.assertIn("kernel32.dll", imports)
        for name in imports:
            self.assertTrue(name in system or name.startswith("api-ms-win-"), name)

    def test_it_exports_exactly_the_names_of_the_export_list(self):
        with open(ARGS.exports_map) as f:
            listed = f.read()
        listed = re.sub(r"/\*.*?\*/", "", listed, flags=re.S)
        names = re.findall(r"[A-Za-z_]\w*", listed.split("global:")[1].split("local:")[0])
        self.assertEqual(sorted(self.pe.exports()), sorted(names))

    def test_it_carries_a_version_resource(self):
        self.assertIn((16, 1), self.pe.resources())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--elf-module", help="the Linux Quellix64.8bf")
    parser.add_argument("--objcopy", default="objcopy")
    parser.add_argument("--writer", help="quellix_pe_resources, the build's resource writer")
    parser.add_argument("--pe-module", help="the Windows Quellix64.8bf")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("--exports-map", help="module/exports.map")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
