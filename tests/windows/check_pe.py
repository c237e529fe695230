#!/usr/bin/python3
"""The Windows module as binutils reads it, not as our build means it to be.

  check_pe.py --module Quellix64.8bf --objdump OBJDUMP --windres WINDRES
              --exports module/exports.map --probe WRAPPER PREFIX C_HOST_EXE

- objdump -p: a PE32+ image for x86-64 whose export names are exactly the global names of
  exports.map, and whose imported DLLs are all system DLLs: each one the Windows loader (Wine's,
  through c_host --system-dll) finds among the system's alone, API sets included; the mingw
  runtime DLLs, libstdc++-6.dll and the like, are not.
- windres: the PIPL resource 16000, decoded, is of kind 8BFM with every property of vendor
  8BIM, and names PluginMain under 8664, the 64-bit Windows entry point.
"""
import argparse
import re
import struct
import subprocess
import sys


def fail(message):
    print(f"check_pe: {message}", file=sys.stderr)
    sys.exit(1)


def map_globals(path):
    text = open(path).read()
    bare = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    section = re.search(r"global:(.*?)local:", bare, flags=re.S)
    if not section:
        fail(f"{path}: no global: section")
    return sorted(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", section.group(1)))


def check_headers_and_tables(dump, exports_map):
    if "file format pei-x86-64" not in dump:
        fail("objdump does not see a pei-x86-64 image")
    magic = re.search(r"^Magic\s+(\S+)\s+\((\S+)\)", dump, flags=re.M)
    if not magic or magic.group(1).lower() != "020b" or magic.group(2) != "PE32+":
        fail(f"optional header magic {magic.group(0) if magic else 'missing'}, not 020b (PE32+)")
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) != 2:
        fail("no export name table")
    names = sorted(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table[1].split("\n\n", 1)[0], flags=re.M))
    wanted = map_globals(exports_map)
    if names != wanted:
        extra, missing = sorted(set(names) - set(wanted)), sorted(set(wanted) - set(names))
        fail(f"exports differ from {exports_map}: extra {extra}, missing {missing}")
    imports = re.findall(r"^\s*DLL Name:\s*(\S+)", dump, flags=re.M)
    if not imports:
        fail("no imported DLLs found")
    return imports


def check_system_dlls(imports, probe):
    done = subprocess.run(probe + ["--system-dll"] + imports, capture_output=True, text=True,
                          timeout=120)
    answers = dict(line.split("\t", 1) for line in done.stdout.splitlines() if "\t" in line)
    foreign = [d for d in imports if answers.get(d) != "system"]
    if foreign or done.returncode != 0:
        fail(f"imports DLLs that are not the system's: " +
             ", ".join(f"{d} ({answers.get(d, 'no answer')})" for d in foreign) +
             (f"\n{done.stderr.strip()}" if done.stderr.strip() else ""))


def windres_resource(rc_text, rtype, rid):
    """The bytes of one resource in windres's rc output: 32-bit words end in L, 16-bit not."""
    block = re.search(rf'^{rid}\s+"{rtype}"\s*\nBEGIN\n(.*?)^END', rc_text, flags=re.M | re.S)
    if not block:
        fail(f'windres lists no {rtype} resource {rid}')
    data = bytearray()
    for token in re.findall(r"0x[0-9a-fA-F]+L?", block.group(1)):
        if token.endswith("L"):
            data += struct.pack("<I", int(token[:-1], 16))
        else:
            data += struct.pack("<H", int(token, 16))
    return bytes(data)


def code(b):
    return struct.unpack("<I", b)[0].to_bytes(4, "big").decode("latin-1")


def check_pipl(pipl):
    if len(pipl) < 10 or struct.unpack_from("<H", pipl, 0)[0] != 1:
        fail("the property list does not start with a 16-bit 1")
    version, count = struct.unpack_from("<II", pipl, 2)
    if version != 0:
        fail(f"property list version {version}")
    at, props = 10, {}
    for i in range(count):
        if at + 16 > len(pipl):
            fail(f"property {i} of {count} runs past the resource")
        vendor, key = code(pipl[at:at + 4]), code(pipl[at + 4:at + 8])
        length = struct.unpack_from("<I", pipl, at + 12)[0]
        if vendor != "8BIM":
            fail(f"property {key} of vendor {vendor!r}")
        props[key] = pipl[at + 16:at + 16 + length]
        at += 16 + ((length + 3) & ~3)
    if code(props.get("kind", b"\0\0\0\0")) != "8BFM":
        fail(f"kind {props.get('kind')!r}, not a filter")
    entry = props.get("8664", b"").split(b"\0", 1)[0]
    if entry != b"PluginMain":
        fail(f"8664 names {entry!r}, not PluginMain")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--module", required=True)
    p.add_argument("--objdump", required=True)
    p.add_argument("--windres", required=True)
    p.add_argument("--exports", required=True)
    p.add_argument("--probe", nargs=3, required=True, metavar=("WRAPPER", "PREFIX", "C_HOST_EXE"))
    a = p.parse_args()
    dump = subprocess.run([a.objdump, "-p", a.module], capture_output=True, text=True, check=True).stdout
    imports = check_headers_and_tables(dump, a.exports)
    check_system_dlls(imports, a.probe)
    rc = subprocess.run([a.windres, "-i", a.module, "-O", "rc"], capture_output=True, text=True,
                        check=True).stdout
    check_pipl(windres_resource(rc, "PIPL", 16000))
    print(f"PE32+, exports as {a.exports}, imports {', '.join(imports)}; PiPL names PluginMain")
    return 0


if __name__ == "__main__":
    sys.exit(main())
