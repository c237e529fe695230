#!/usr/bin/python3
"""Runs our C host (c_host.c) on one case and holds its results against each other.

  compare_hosts.py windows --case C --threads N --work DIR --wine WRAPPER PREFIX
      --windows-host EXE --windows-module DLL --linux-host HOST --linux-module SO
    The Windows host under Wine and the Linux host, both at N threads; their documents and
    preferences files must agree byte for byte. Windows asks for 4 threads through
    QUELLIX_THREADS and for 1 through the module's export; Linux always through the export.

  compare_hosts.py linux --case C --work DIR --linux-host HOST --linux-module SO
    The Linux host at 1 thread (the export) and at 4 (QUELLIX_THREADS); the same agreement.

  compare_hosts.py cases --linux-host HOST --expect "a;b;c"
    The host's cases are exactly those the build runs.

  compare_hosts.py imports --objdump OBJDUMP --wine WRAPPER PREFIX --windows-host EXE
      --windows-module DLL
    Every DLL that objdump lists among the module's imports is one the Windows loader finds
    among the system's alone (c_host --system-dll): no runtime DLL of mingw's, which a host's
    folder would not hold.

Every run also makes the host's own checks (progress, descriptors, cancel, threads started).
A difference is named by case, field or pixel (x, y, plane) and the bytes on either side.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

import numpy as np

HEADER = 192
RUN_TIMEOUT = 300  # seconds; a hung run fails instead of stalling the suite
PREFERENCES = "Plug-In Preferences.xyz"

# The output header of c_host.c, field by field: (offset, size, name).
FIELDS = [(0, 4, "magic"), (4, 4, "format version"), (8, 4, "width"), (12, 4, "height"),
          (16, 4, "planes"), (20, 4, "bytes per sample"), (24, 4, "imageMode after the run"),
          (28, 4, "status"), (32, 4, "runs"), (36, 4, "progress calls"),
          (40, 4, "last progress done"), (44, 4, "last progress total"), (48, 4, "abort calls"),
          (52, 4, "continue calls"), (56, 8, "rows committed"), (64, 4, "recorded keys")]
for i in range(4):
    base = 68 + 24 * i
    FIELDS += [(base, 4, f"recorded key {i}"), (base + 4, 4, f"recorded key {i} type"),
               (base + 8, 4, f"recorded key {i} integer"), (base + 16, 8, f"recorded key {i} float")]

# The preferences block's named fields (the rest is carried through as loaded).
PREF_FIELDS = {8: "unitcode", 12: "unitsperpixel", 1072: "highlightmode", 1076: "highlightred",
               1080: "highlightgreen", 1084: "highlightblue", 1176: "lastacceptance",
               1180: "lastnotchradius", 1184: "lastprotectradius"}


class Mismatch(Exception):
    pass


def run(command, cwd, env=None, what=""):
    try:
        done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Mismatch(f"{what}: no answer in {RUN_TIMEOUT} s: {' '.join(command)}")
    if done.returncode != 0:
        raise Mismatch(f"{what} failed (exit {done.returncode}):\n{done.stderr.strip()}\n"
                       f"  command: {' '.join(command)}")
    return done.stdout


def header_field(offset):
    for start, size, name in FIELDS:
        if start <= offset < start + size:
            return name
    return "header padding"


def describe_outputs(a, b, name_a, name_b):
    """None when equal, else what differs."""
    if a == b:
        return None
    lines = []
    for start, size, name in FIELDS:
        if a[start:start + size] != b[start:start + size]:
            va = int.from_bytes(a[start:start + size], "little", signed=True)
            vb = int.from_bytes(b[start:start + size], "little", signed=True)
            if name.endswith("float"):
                va = np.frombuffer(a[start:start + 8], "<f8")[0]
                vb = np.frombuffer(b[start:start + 8], "<f8")[0]
            lines.append(f"header {name} (byte {start}): {name_a} {va}, {name_b} {vb}")
    if len(a) < HEADER or len(b) < HEADER or a[:24] != b[:24]:
        lines.append(f"sizes {len(a)} and {len(b)} bytes")
        return "\n".join(lines)
    width, height, planes, nbytes = np.frombuffer(a[8:24], "<i4")
    dtype = {1: "u1", 2: "<u2", 4: "<f4"}[int(nbytes)]
    pa = np.frombuffer(a[HEADER:], dtype)
    pb = np.frombuffer(b[HEADER:], dtype)
    if pa.size != pb.size:
        lines.append(f"sizes {len(a)} and {len(b)} bytes")
        return "\n".join(lines)
    # Bits, not values: two NaNs or -0 and 0 would pass a value comparison.
    ia, ib = pa.view(f"u{int(nbytes)}"), pb.view(f"u{int(nbytes)}")
    differ = np.flatnonzero(ia != ib)
    if differ.size:
        first = int(differ[0])
        pixel, plane = divmod(first, int(planes))
        y, x = divmod(pixel, int(width))
        wide = pa.astype(np.float64) - pb.astype(np.float64)
        byte = HEADER + first * int(nbytes)
        lines.append(
            f"{differ.size} of {pa.size} samples differ, the largest by {np.nanmax(np.abs(wide[differ])):g}; "
            f"the first at byte {byte}: pixel (x {x}, y {y}) plane {plane}: "
            f"{name_a} {pa[first]}, {name_b} {pb[first]}")
    return "\n".join(lines) if lines else f"byte {next(i for i in range(len(a)) if a[i] != b[i])} differs"


def describe_preferences(a, b, name_a, name_b):
    if a == b:
        return None
    if a is None or b is None:
        size = lambda p: "none" if p is None else f"{len(p)} bytes"
        return f"preferences file: {name_a} {size(a)}, {name_b} {size(b)}"
    if len(a) != len(b):
        return f"preferences file of {len(a)} bytes ({name_a}) and {len(b)} ({name_b})"
    first = next(i for i in range(len(a)) if a[i] != b[i])
    if first < 4096:
        field = PREF_FIELDS.get(first - first % 4, "an unnamed field")
        where = f"block byte {first} ({field})"
    else:
        record, at = divmod(first - 4096, 1024)
        where = f"text record {record} byte {at}"
    return f"preferences file differs first at byte {first}, {where}: {name_a} {a[first]:#04x}, {name_b} {b[first]:#04x}"


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Side:
    """One run of a host: its command before the run's own arguments, and its environment."""

    def __init__(self, label, command, module, env):
        self.label, self.command, self.module, self.env = label, command, module, env

    def run(self, case, work, threads_arg, expect):
        folder = os.path.join(work, self.label)
        temp = os.path.join(folder, "temp")
        os.makedirs(temp)
        # Paths relative to the run's folder: the same text means the same file to Wine.
        # The module starts no more workers than the processors it may run on.
        expect = min(expect, len(os.sched_getaffinity(0)))
        args = ["--module", os.path.relpath(self.module, folder), "--case", case,
                "--out", "document.out", "--temp", "temp", "--expect-workers", str(expect)]
        args += threads_arg
        run(self.command + args, folder, self.env, what=f"case {case}: the {self.label} host")
        return (read_or_none(os.path.join(folder, "document.out")),
                read_or_none(os.path.join(temp, PREFERENCES)))


def environment(threads=None):
    env = dict(os.environ)
    env.pop("QUELLIX_THREADS", None)
    if threads is not None:
        env["QUELLIX_THREADS"] = str(threads)
    return env


def compare(case, label, a, b):
    (doc_a, prefs_a), (doc_b, prefs_b) = a, b
    problems = [p for p in (describe_outputs(doc_a, doc_b, label[0], label[1]),
                            describe_preferences(prefs_a, prefs_b, label[0], label[1])) if p]
    if problems:
        raise Mismatch(f"case {case}: {label[0]} and {label[1]} differ:\n  " +
                       "\n  ".join("\n".join(problems).splitlines()))


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def check_imports(a):
    dump = run([a.objdump, "-p", a.windows_module], None, what="objdump")
    imports = re.findall(r"^\s*DLL Name:\s*(\S+)", dump, flags=re.M)
    if not imports:
        raise Mismatch("objdump lists no imported DLLs")
    done = subprocess.run([a.wine[0], a.wine[1], a.windows_host, "--system-dll"] + imports,
                          capture_output=True, text=True, timeout=RUN_TIMEOUT)
    answers = dict(line.split("\t", 1) for line in done.stdout.splitlines() if "\t" in line)
    foreign = [f"{d} ({answers.get(d, 'no answer')})" for d in imports if answers.get(d) != "system"]
    if foreign or done.returncode != 0:
        raise Mismatch("the module imports DLLs the system does not hold: " + ", ".join(foreign) +
                       (f"\n{done.stderr.strip()}" if done.stderr.strip() else ""))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["windows", "linux", "cases", "imports"])
    parser.add_argument("--case")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--work")
    parser.add_argument("--wine", nargs=2, metavar=("WRAPPER", "PREFIX"))
    parser.add_argument("--windows-host")
    parser.add_argument("--windows-module")
    parser.add_argument("--linux-host")
    parser.add_argument("--objdump")
    parser.add_argument("--linux-module")
    parser.add_argument("--expect")
    a = parser.parse_args()

    try:
        if a.mode == "cases":
            listed = run([a.linux_host, "--list"], None, what="the case list").split()
            if listed != a.expect.split(";"):
                raise Mismatch(f"the host's cases {listed} are not the build's {a.expect.split(';')}")
            return 0
        if a.mode == "imports":
            return check_imports(a)
        for needed in (a.linux_host, a.linux_module):
            if not os.path.exists(needed):
                raise Mismatch(f"{needed} is missing: build the Linux tree first "
                               "(cmake -S . -B build -G Ninja && cmake --build build)")
        work = fresh(os.path.abspath(a.work))
        linux = Side("linux", [a.linux_host], a.linux_module, environment())
        if a.mode == "linux":
            one = linux.run(a.case, fresh(os.path.join(work, "t1")), ["--threads", "1"], 1)
            linux.env = environment(4)
            four = linux.run(a.case, fresh(os.path.join(work, "t4")), [], 4)
            compare(a.case, ("Linux at 1 thread", "Linux at 4 threads"), one, four)
            return 0
        n = a.threads
        windows = Side("windows", [a.wine[0], a.wine[1], a.windows_host], a.windows_module,
                       environment(n if n > 1 else None))
        win = windows.run(a.case, work, [] if n > 1 else ["--threads", str(n)], n)
        lin = linux.run(a.case, work, ["--threads", str(n)], n)
        compare(a.case, (f"Windows at {n} threads", f"Linux at {n} threads"), win, lin)
        return 0
    except Mismatch as m:
        print(m, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
