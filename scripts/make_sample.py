#!/usr/bin/python3
"""Makes resources/sample/coffee-halftone.png: a photograph printed through a halftone screen.

The photo is "coffee.png" from Debian's python3-skimage (CC0, Rachel Michetti). Each colour
channel is screened with round amplitude-modulated dots at its own angle, as a print is, and
then blurred and sampled down as a scanner would, so the screen shows as strong, isolated
peaks in the spectrum. Needs only numpy: the PNG reading and writing is done here.

    /usr/bin/python3 scripts/make_sample.py [PHOTO] [OUT]
"""
import os
import struct
import sys
import zlib

import numpy as np

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/coffee.png"
OUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "sample",
                                    "coffee-halftone.png"))

SCALE = 1.2            # the photo is enlarged first, so the dots are small beside its detail
PERIOD = 5.0           # screen period in output pixels
ANGLES = (15.0, 75.0, 45.0)  # degrees, red, green, blue screens
OVERSAMPLE = 4         # the screen is rendered this much finer, then averaged like a scan
BLUR = 0.6             # scanner blur, in output pixels


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (0, 2) or interlace:
        raise ValueError(f"{path}: only 8-bit gray or RGB non-interlaced PNG is read here")
    channels = 3 if colour == 2 else 1
    raw = np.frombuffer(zlib.decompress(b"".join(idat)), np.uint8)
    stride = width * channels
    raw = raw.reshape(height, stride + 1)
    out = np.zeros((height, stride), np.int32)
    prev = np.zeros(stride, np.int32)
    for y in range(height):
        kind, line = raw[y, 0], raw[y, 1:].astype(np.int32)
        cur = np.zeros(stride, np.int32)
        if kind == 0:
            cur = line
        elif kind == 2:
            cur = (line + prev) & 255
        else:  # 1 sub, 3 average, 4 Paeth depend on the pixel to the left: one at a time
            for x in range(stride):
                a = cur[x - channels] if x >= channels else 0
                b = prev[x]
                c = prev[x - channels] if x >= channels else 0
                if kind == 1:
                    p = a
                elif kind == 3:
                    p = (a + b) >> 1
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (line[x] + p) & 255
        out[y] = cur
        prev = cur
    return out.reshape(height, width, channels).astype(np.uint8)


def write_png(path, image):
    height, width = image.shape[:2]
    channels = 1 if image.ndim == 2 else image.shape[2]
    colour = {1: 0, 3: 2}[channels]
    rows = image.reshape(height, width * channels).astype(np.int32)
    # Per row the filter with the smallest sum of magnitudes, the usual heuristic.
    lines = []
    prev = np.zeros(rows.shape[1], np.int32)
    for y in range(height):
        cur = rows[y]
        left = np.concatenate([np.zeros(channels, np.int32), cur[:-channels]])
        upleft = np.concatenate([np.zeros(channels, np.int32), prev[:-channels]])
        pa, pb, pc = abs(prev - upleft), abs(left - upleft), abs(left + prev - 2 * upleft)
        paeth = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, prev, upleft))
        candidates = [cur, cur - left, cur - prev, cur - ((left + prev) >> 1), cur - paeth]
        filtered = [c & 255 for c in candidates]
        cost = [np.minimum(f, 256 - f).sum() for f in filtered]
        best = int(np.argmin(cost))
        lines.append(bytes([best]) + filtered[best].astype(np.uint8).tobytes())
        prev = cur
    raw = b"".join(lines)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


def resize_bilinear(image, height, width):
    ys = (np.arange(height) + 0.5) * image.shape[0] / height - 0.5
    xs = (np.arange(width) + 0.5) * image.shape[1] / width - 0.5
    y0 = np.clip(np.floor(ys).astype(int), 0, image.shape[0] - 1)
    x0 = np.clip(np.floor(xs).astype(int), 0, image.shape[1] - 1)
    y1 = np.clip(y0 + 1, 0, image.shape[0] - 1)
    x1 = np.clip(x0 + 1, 0, image.shape[1] - 1)
    fy = np.clip(ys - y0, 0, 1)[:, None, None]
    fx = np.clip(xs - x0, 0, 1)[None, :, None]
    img = image.astype(np.float64)
    top = img[y0][:, x0] * (1 - fx) + img[y0][:, x1] * fx
    bottom = img[y1][:, x0] * (1 - fx) + img[y1][:, x1] * fx
    return top * (1 - fy) + bottom * fy


def gaussian_blur(plane, sigma):
    radius = max(1, int(3 * sigma + 0.5))
    t = np.arange(-radius, radius + 1)
    k = np.exp(-0.5 * (t / sigma) ** 2)
    k /= k.sum()
    pad = np.pad(plane, radius, mode="reflect")
    rows = sum(k[i] * pad[:, i:i + plane.shape[1]] for i in range(len(k)))
    return sum(k[i] * rows[i:i + plane.shape[0], :] for i in range(len(k)))


def screen(tone, angle, period):
    """Binary print of `tone` (0 dark .. 1 light) with round dots on a rotated grid."""
    h, w = tone.shape
    y, x = np.mgrid[0:h, 0:w].astype(np.float64) + 0.5
    a = np.deg2rad(angle)
    u = (x * np.cos(a) + y * np.sin(a)) * 2 * np.pi / period
    v = (-x * np.sin(a) + y * np.cos(a)) * 2 * np.pi / period
    spot = (np.cos(u) + np.cos(v)) * 0.25 + 0.5  # 0..1, highest at the dot centres
    return (tone >= spot).astype(np.float64)  # 1 where the paper shows


def main():
    photo_path = sys.argv[1] if len(sys.argv) > 1 else PHOTO
    out_path = sys.argv[2] if len(sys.argv) > 2 else OUT
    photo = read_png(photo_path)
    h, w = int(photo.shape[0] * SCALE), int(photo.shape[1] * SCALE)
    fine = resize_bilinear(photo, h * OVERSAMPLE, w * OVERSAMPLE) / 255.0
    result = np.zeros((h, w, photo.shape[2]))
    for c in range(photo.shape[2]):
        dots = screen(fine[:, :, c], ANGLES[c % len(ANGLES)], PERIOD * OVERSAMPLE)
        coarse = dots.reshape(h, OVERSAMPLE, w, OVERSAMPLE).mean(axis=(1, 3))
        result[:, :, c] = gaussian_blur(coarse, BLUR)
    # A print's paper and ink are not pure white and black.
    result = 18 + result * (240 - 18)
    write_png(out_path, np.clip(result + 0.5, 0, 255).astype(np.uint8))
    print(f"{out_path}: {w}x{h}, {os.path.getsize(out_path)} bytes")


if __name__ == "__main__":
    main()
