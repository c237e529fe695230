#!/usr/bin/env python3
"""Writes the starting inputs of the fuzz targets: small images made by oiiotool, parameter
texts, preferences files, frame streams and --play files, one folder per target under OUT."""
import argparse
import math
import struct
import subprocess
import tempfile
from pathlib import Path

# The document target's first byte picks the extension; keep in step with fuzz_document.cpp.
EXTENSIONS = ["png", "tif", "jpg", "bmp", "pnm", "tga", "psd"]

# name, extension, oiiotool arguments that make the picture
IMAGES = [
    ("rgb8", "png", ["--pattern", "checker:width=4:height=4", "16x12", "3", "-d", "uint8"]),
    ("graya16", "png", ["--pattern", "fill:top=0.1,0.9:bottom=0.8,0.3", "10x9", "2", "-d", "uint16"]),
    ("rgba16", "tif", ["--pattern", "fill:top=0.1,0.2,0.3,1:bottom=0.9,0.5,0.2,0.5", "12x10", "4",
                       "-d", "uint16"]),
    ("cmyk8", "tif", ["--pattern", "fill:color=0.1,0.6,0.3,0.2", "8x8", "4", "-d", "uint8",
                      "--attrib", "tiff:ColorSpace", "CMYK"]),
    ("gray8", "jpg", ["--pattern", "checker:width=2:height=2", "16x16", "1", "-d", "uint8"]),
    ("rgb8", "jpg", ["--pattern", "noise:seed=1", "16x8", "3", "-d", "uint8"]),
    ("float", "tif", ["--pattern", "fill:top=0.5,0.2,0.1:bottom=0.1,0.2,1", "8x8", "3", "-d", "float"]),
    ("rgb8", "bmp", ["--pattern", "checker:width=3:height=3", "9x7", "3", "-d", "uint8"]),
    ("gray16", "pnm", ["--pattern", "checker:width=2:height=2", "7x5", "1", "-d", "uint16"]),
    ("rgba8", "tga", ["--pattern", "fill:color=0.3,0.6,0.9,0.5", "6x6", "4", "-d", "uint8"]),
]


def images(out: Path, oiiotool: str) -> None:
    with tempfile.TemporaryDirectory() as tmp:
        for name, ext, args in IMAGES:
            made = Path(tmp) / f"{name}.{ext}"
            # A fixed time stamp and no program name: the same run gives the same seeds.
            subprocess.run([oiiotool, "--nosoftwareattrib", *args, "--attrib", "DateTime",
                            "2000:01:01 00:00:00", "-o", str(made)], check=True)
            data = bytes([EXTENSIONS.index(ext)]) + made.read_bytes()
            (out / f"{name}-{ext}").write_bytes(data)
        # Several pages (one of another size and depth), and files cut short: the multi-page
        # reader and the reader's warnings of a damaged file.
        pages = Path(tmp) / "pages.tif"
        subprocess.run([oiiotool, "--nosoftwareattrib",
                        "--pattern", "checker:width=2:height=2", "12x8", "1", "-d", "uint8",
                        "--pattern", "fill:top=0.2,0.4,0.6:bottom=0.9,0.1,0.3", "9x11", "3", "-d", "uint16",
                        "--pattern", "noise:seed=2", "12x8", "1", "-d", "uint8",
                        "--siappendall", "-o", str(pages)], check=True)
        whole = pages.read_bytes()
        (out / "pages-tif").write_bytes(bytes([EXTENSIONS.index("tif")]) + whole)
        # Cut inside the pixel data: a JPEG within its scan, a TIFF within its last strip.
        cuts = [("pages-tif-cut", "tif", whole[:len(whole) * 2 // 3])]
        for name, ext, _ in IMAGES:
            if ext in ("jpg", "tif") and name != "float":
                full = (out / f"{name}-{ext}").read_bytes()[1:]
                cuts.append((f"{name}-{ext}-cut", ext, full[:len(full) * 9 // 10] if ext == "jpg" else full[:-24]))
        for name, ext, data in cuts:
            (out / name).write_bytes(bytes([EXTENSIONS.index(ext)]) + data)


def param_texts(out: Path) -> None:
    seeds = {
        "crlf": b"<long>epsT,75\r\n<doub>NoRd,4\r\n<doub>LFct,12.5\r\n",
        "cr-only": b"<long>epsT,60\r<doub>NoRd,6.000000\r<doub>LFct,8.000000\r",
        "lf-only": b"<long>epsT,30\n<doub>NoRd,2\n<doub>LFct,100\n",
        "out-of-range": b"<doub>LFct,1e39\r\n<long>epsT,150\r\n<doub>NoRd,-3\r\n<long>epsT,5\r\n",
        "number-forms": b"xxxxxxLFct,  .5e1x\r\n<long>epsT, +42abc\r\n<doub>NoRd,16.0000001\r\n",
    }
    for name, text in seeds.items():
        (out / name).write_bytes(text)


def preferences(out: Path) -> None:
    block = bytearray(4096)
    for offset, value in [(8, 6.0), (12, 1.0 / 72.0), (1072, 1.0), (1076, 255.0), (1080, 0.0),
                          (1084, 128.0), (1176, 60.0), (1180, 6.0), (1184, 8.0)]:
        struct.pack_into("<f", block, offset, value)
    texts = bytearray(48 * 1024)
    for i, text in enumerate([b"first text", b"", b"x" * 1023, b"after an empty one"]):
        texts[i * 1024:i * 1024 + len(text)] = text
    (out / "complete").write_bytes(bytes(block) + bytes(texts))
    (out / "block-only").write_bytes(bytes(block))
    (out / "short").write_bytes(bytes(block[:1200]))


def frames(out: Path) -> None:
    # Header: width-1, height-1, format index (1, 3, 2, 6, -2, -6), first frame, frames more,
    # parameter byte (odd: a text with the acceptance in its upper bits), notch, protection.
    def stream(name, w, h, fmt_index, first, more, param, notch, protect, count, bytes_per, top):
        head = bytes([w - 1, h - 1, fmt_index, first, more, param, notch, protect])
        body = bytearray()
        for f in range(count):
            for y in range(h):
                for x in range(w):
                    # A fine grid, the kind of pattern the filter removes.
                    v = 0.5 + 0.3 * math.sin(2 * math.pi * (x + f) / 4) * math.cos(2 * math.pi * y / 4)
                    for _ in range(bytes_per // (1 if bytes_per in (1, 3) else 2)):
                        s = int(v * top)
                        body += bytes([s]) if top == 255 else struct.pack("<H", s)
        (out / name).write_bytes(head + bytes(body))

    stream("gray8-two", 32, 24, 0, 0, 1, 2 * 60 + 1, 5, 7, 2, 1, 255)
    stream("rgb16-from1", 16, 16, 3, 1, 1, 0, 0, 0, 3, 6, 65535)
    stream("gray16half", 20, 12, 4, 0, 0, 2 * 90 + 1, 2, 20, 1, 2, 32768)
    # A last frame cut short.
    (out / "rgb8-partial").write_bytes(bytes([7, 7, 1, 0, 1, 1, 0, 0]) + bytes(range(256)))


def play_texts(out: Path) -> None:
    seeds = {
        # As --record writes it.
        "recorded": b'{\n  "event": "Quellix,Kn",\n  "eventId": "qxKn",\n  "parameters": {\n'
                    b'    "Threshold": 60,\n    "Low Frequency Cutoff": 8.0,\n    "Notch Radius": 6.0\n  }\n}\n',
        "two-values": b'{"parameters": {"Threshold": 75, "Notch Radius": 2.5}}',
        "first-run-zeros": b'{"eventId": "qxKn", "parameters": {"Threshold": 0, "Low Frequency Cutoff": 0,'
                           b' "Notch Radius": 0}}',
        "other-event": b'{"eventId": "abcd", "parameters": {}}',
        "escape-key": b'{"parameters": {"\\u001b[2Jx": 1}}',
        "string-value": b'{"parameters": {"Threshold": "60"}}',
        "deep": b'{"eventId": ' + b"[" * 40 + b"]" * 40 + b', "parameters": {}}',
        "huge-number": b'{"parameters": {"Notch Radius": 1e400, "Threshold": -0.0}}',
        "broken-utf8": b'{"eventId": "\xff\xfe", "parameters": {"\xc3(": 1}}',
    }
    for name, text in seeds.items():
        (out / name).write_bytes(text)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("out", type=Path)
    ap.add_argument("--oiiotool", default="oiiotool")
    a = ap.parse_args()
    makers = {"fuzz_document": lambda d: images(d, a.oiiotool), "fuzz_param_text": param_texts,
              "fuzz_preferences": preferences, "fuzz_frames": frames, "fuzz_play": play_texts}
    for target, make in makers.items():
        folder = a.out / target
        folder.mkdir(parents=True, exist_ok=True)
        make(folder)


if __name__ == "__main__":
    main()
