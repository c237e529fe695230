"""Image files for the tests, made and read back by OpenImageIO's oiiotool through PNM.

numpy arrays go out as plain uncompressed TIFF written here and oiiotool turns them into the
format asked for; files are read back after oiiotool has turned them into plain TIFF again,
so that nothing here decodes PNG, JPEG or a compressed TIFF itself.
"""
import os
import struct
import subprocess
import tempfile
import zlib

import numpy as np

OIIOTOOL = os.environ.get("OIIOTOOL", "oiiotool")
IINFO = os.path.join(os.path.dirname(OIIOTOOL), "iinfo") if os.sep in OIIOTOOL else "iinfo"


def write_plain_tiff(path, arr, photometric=None, alpha=None):
    """An H x W x C uint8/uint16 array as an uncompressed little-endian TIFF. With 2 or 4
    channels the last is unassociated alpha unless alpha=False."""
    if arr.ndim == 2:
        arr = arr[:, :, None]
    h, w, c = arr.shape
    if alpha is None:
        alpha = c in (2, 4) and photometric is None
    bps = 8 if arr.dtype == np.uint8 else 16
    if photometric is None:
        photometric = 2 if c - int(alpha) >= 3 else 1
    data = np.ascontiguousarray(arr.astype(arr.dtype.newbyteorder("<"))).tobytes()
    entries = []
    extra = bytearray()
    base = 8 + len(data)

    def tag(t, typ, vals):
        code = "H" if typ == 3 else "I"
        raw = struct.pack("<%d%s" % (len(vals), code), *vals)
        if len(raw) <= 4:
            entries.append((t, typ, len(vals), raw.ljust(4, b"\0")))
        else:
            entries.append((t, typ, len(vals), struct.pack("<I", base + len(extra))))
            extra.extend(raw + (b"\0" if len(raw) % 2 else b""))

    tag(256, 4, [w]); tag(257, 4, [h]); tag(258, 3, [bps] * c); tag(259, 3, [1]); tag(262, 3, [photometric])
    tag(273, 4, [8]); tag(277, 3, [c]); tag(278, 4, [h]); tag(279, 4, [len(data)]); tag(284, 3, [1])
    colours = {5: 4, 8: 3, 9: 3}.get(photometric, 3 if photometric == 2 else 1)
    if c > colours:
        tag(338, 3, [2 if alpha else 0] + [0] * (c - colours - 1))
    entries.sort()
    ifd = base + len(extra)
    out = bytearray(b"II*\0" + struct.pack("<I", ifd)) + data + extra + struct.pack("<H", len(entries))
    for t, typ, n, raw in entries:
        out += struct.pack("<HHI", t, typ, n) + raw
    open(path, "wb").write(bytes(out + b"\0\0\0\0"))


def oiio(*args):
    r = subprocess.run([OIIOTOOL, *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("oiiotool %s: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


def save(path, arr, extra=()):
    """An H x W x C uint8/uint16 array (C 1..4; with 2 or 4 the last is alpha) in the format
    of path's extension, written by oiiotool; `extra` are oiiotool arguments before -o."""
    with tempfile.TemporaryDirectory() as tmp:
        plain = os.path.join(tmp, "plain.tif")
        write_plain_tiff(plain, arr)
        # The samples are unassociated: the writer must not divide them by alpha.
        oiio("--iconfig", "oiio:UnassociatedAlpha", "1", plain, "--attrib", "oiio:UnassociatedAlpha", "1",
             *extra, "-o", path)


def read_plain_tiff(path):
    """H x W x C array of an uncompressed, contiguous TIFF (the kind oiiotool writes below)."""
    b = open(path, "rb").read()
    e = "<" if b[:2] == b"II" else ">"
    (off,) = struct.unpack(e + "I", b[4:8])
    (n,) = struct.unpack(e + "H", b[off:off + 2])
    tags = {}
    for i in range(n):
        t, typ, cnt = struct.unpack(e + "HHI", b[off + 2 + 12 * i: off + 10 + 12 * i])
        raw = b[off + 10 + 12 * i: off + 14 + 12 * i]
        size = {1: 1, 3: 2, 4: 4}.get(typ, 1) * cnt
        if size > 4:
            (p,) = struct.unpack(e + "I", raw)
            raw = b[p:p + size]
        tags[t] = list(struct.unpack(e + "%d%s" % (cnt, {1: "B", 3: "H", 4: "I"}.get(typ, "B")), raw[:size]))
    assert tags.get(259, [1])[0] == 1 and tags.get(284, [1])[0] == 1, "not a plain TIFF"
    w, h, c, bps = tags[256][0], tags[257][0], tags.get(277, [1])[0], tags[258][0]
    dt = np.dtype(np.uint8 if bps == 8 else np.uint16).newbyteorder(e)
    data = b"".join(b[o:o + n] for o, n in zip(tags[273], tags[279]))
    return np.frombuffer(data, dt, w * h * c).reshape(h, w, c).astype(dt.newbyteorder("="))


def load(path):
    """Every channel of an 8- or 16-bit image file as an H x W x C array, as stored."""
    depth = "uint16" if info(path)["format"] == "uint16" else "uint8"
    with tempfile.TemporaryDirectory() as tmp:
        plain = os.path.join(tmp, "plain.tif")
        # As stored: colour under a low alpha is neither multiplied nor divided by it.
        oiio("--iconfig", "oiio:UnassociatedAlpha", "1", path, "--attrib", "oiio:UnassociatedAlpha", "1",
             "-d", depth, "--compression", "none", "--planarconfig", "contig", "-o", plain)
        return read_plain_tiff(plain)


def info(path):
    """iinfo's verbose description of a file: {attribute: text} plus 'format' and 'channels'."""
    r = subprocess.run([IINFO, "-v", path], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("iinfo %s: %s" % (path, (r.stdout + r.stderr).strip()))
    attrs = {}
    lines = r.stdout.splitlines()
    head = lines[0][len(path):].split(":", 1)[1]
    parts = [p.strip() for p in head.split(",")]
    attrs["channels"] = int(parts[1].split()[0])
    attrs["format"] = parts[2].split()[0]
    for line in lines[1:]:
        if ": " in line:  # names hold colons ("Exif:ExposureTime"), never a colon and a space
            k, v = line.strip().split(": ", 1)
            attrs[k.strip()] = v.strip()
    return attrs


def nchannels(path):
    return info(path)["channels"]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_with_text(path, gray, texts):
    """An 8-bit gray PNG written here, with tEXt chunks {keyword: text}."""
    h, w = gray.shape
    raw = b"".join(b"\0" + gray[y].tobytes() for y in range(h))
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
    for k, v in texts.items():
        out += png_chunk(b"tEXt", k.encode() + b"\0" + v.encode())
    out += png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")
    open(path, "wb").write(out)


def png_header_only(path, w, h):
    """A PNG whose header (valid CRC) declares w x h RGB, with one tiny data chunk."""
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    out += png_chunk(b"IDAT", zlib.compress(b"\0" * 16)) + png_chunk(b"IEND", b"")
    open(path, "wb").write(out)


def tiff_header_only(path, w, h, spp=1, bps=8):
    """A ~150-byte little-endian TIFF declaring w x h (LONG fields, so 0xFFFFFFFF reads as -1)
    with one strip of a few bytes."""
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, bps), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 0), (277, 3, 1, spp), (278, 4, 1, h), (279, 4, 1, 8)]
    ifd_off = 8
    data_off = ifd_off + 2 + 12 * len(entries) + 4
    body = struct.pack("<H", len(entries))
    for tag, typ, n, v in entries:
        if tag == 273:
            v = data_off
        body += struct.pack("<HHI", tag, typ, n) + (struct.pack("<HH", v, 0) if typ == 3 else struct.pack("<I", v))
    body += struct.pack("<I", 0)
    open(path, "wb").write(b"II*\0" + struct.pack("<I", ifd_off) + body + b"\x80" * 8)


def jpeg_header_only(path, w, h, components=1):
    """A baseline JPEG whose frame header declares w x h (at most 65535), cut after one scan
    header: what a reader learns before it decodes a single block."""
    soi = b"\xff\xd8"
    dqt = b"\xff\xdb" + struct.pack(">H", 67) + b"\0" + bytes([1] * 64)
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 8 + 3 * components, 8, h, w, components)
    sof += b"".join(bytes([i + 1, 0x11, 0]) for i in range(components))
    bits = bytes([0, 1] + [0] * 14)
    dht = b"".join(b"\xff\xc4" + struct.pack(">H", 20) + bytes([cls]) + bits + b"\0" for cls in (0x00, 0x10))
    sos = b"\xff\xda" + struct.pack(">HB", 6 + 2 * components, components)
    sos += b"".join(bytes([i + 1, 0]) for i in range(components)) + b"\x00\x3f\x00"
    open(path, "wb").write(soi + dqt + sof + dht + sos + b"\x00" * 32 + b"\xff\xd9")
