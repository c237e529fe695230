#!/usr/bin/python3
"""Made cases with a known clean truth, for judging how parameters are chosen.

Each case is a degraded picture and the picture it should become:
  halftone  CMYK or gray dot screens (85-150 lpi scanned at 300-600 dpi, rotated); the truth is
            the continuous-tone print low-passed at the screen, since no filter can bring back
            detail finer than the screen;
  moire     a fine screen rescanned at a scale and angle that alias it; truth as above;
  stripes   interference added to a photo; the truth is the photo;
  clean     pictures without a pattern (a brick-like periodic texture, a natural texture, a
            camera photo, a text page); the truth is the input itself.
The photos come from Debian's python3-skimage (and fonts-dejavu-core for a typeset page). The
design set and the held-out sets use different photos and seeds, so that a rule frozen on the
first can be scored on the others.

    make_cases.py OUTDIR [--set design|heldout-a|heldout-b|all] [--small]

writes OUTDIR/<set>/<case>.input.png and .truth.png and OUTDIR/<set>/cases.json.
"""
import argparse
import json
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage

DATA = "/usr/lib/python3/dist-packages/skimage/data"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"

# Photos per set: never shared between sets.
SETS = {
    "design": dict(seed=101, colour=["astronaut.png", "chelsea.png"], gray=["camera.png"],
                   texture="brick.png", page="page.png", stripes=["astronaut.png", "camera.png"],
                   brick_angle=0.0),
    "heldout-a": dict(seed=202, colour=["coffee.png", "rocket.jpg"], gray=["moon.png"],
                      texture="gravel.png", page="text.png", stripes=["coffee.png", "moon.png"],
                      brick_angle=30.0),
    "heldout-b": dict(seed=303, colour=["motorcycle_left.png", "ihc.png"], gray=["coins.png"],
                      texture="grass.png", page=None, stripes=["hubble_deep_field.jpg", "coins.png"],
                      brick_angle=12.0),
}


def load(name, gray=False):
    im = Image.open(os.path.join(DATA, name))
    im = im.convert("L" if gray else "RGB")
    return np.asarray(im, np.float64) / 255.0


def resize(a, w, h):
    """Bicubic resize of a float picture (H, W) or (H, W, 3), values kept in 0..1."""
    planes = a[..., None] if a.ndim == 2 else a
    out = np.stack([np.asarray(Image.fromarray(planes[..., c].astype(np.float32), "F")
                               .resize((w, h), Image.BICUBIC)) for c in range(planes.shape[2])], -1)
    out = np.clip(out, 0.0, 1.0)
    return out[..., 0] if a.ndim == 2 else out


def fit(a, longest):
    h, w = a.shape[:2]
    s = longest / max(h, w)
    return resize(a, max(1, round(w * s)), max(1, round(h * s)))


def screen_threshold(h, w, period, angle_deg, phase, over):
    """Thresholds of a round-dot screen on a grid `over` times finer, ranked so that a coverage
    c inks exactly the share c of each cell."""
    y, x = np.mgrid[0:h * over, 0:w * over].astype(np.float64) / over
    t = math.radians(angle_deg)
    u = (x * math.cos(t) + y * math.sin(t)) / period + phase[0]
    v = (-x * math.sin(t) + y * math.cos(t)) / period + phase[1]
    spot = (np.cos(2 * math.pi * u) + np.cos(2 * math.pi * v)) / 2.0
    order = np.argsort(-spot, axis=None, kind="stable")
    ranks = np.empty(order.size)
    ranks[order] = (np.arange(order.size) + 0.5) / order.size
    return ranks.reshape(spot.shape)


def halftone_plane(coverage, period, angle, rng, over=3):
    h, w = coverage.shape
    thr = screen_threshold(h, w, period, angle, rng.random(2), over)
    fine = np.repeat(np.repeat(coverage, over, 0), over, 1)
    ink = (fine > thr).astype(np.float64)
    return ink.reshape(h, over, w, over).mean(axis=(1, 3))


def cmyk_of(rgb):
    cmy = 1.0 - rgb
    k = 0.7 * cmy.min(axis=2)
    cmy = (cmy - k[..., None]) / np.maximum(1.0 - k[..., None], 1e-6)
    return np.clip(cmy, 0, 1), k


def print_cmyk(rgb, period, offset, rng):
    """The print of a colour picture with four rotated screens, and its continuous tone."""
    cmy, k = cmyk_of(rgb)
    kk = halftone_plane(k, period, 45 + offset, rng)
    printed = np.stack([(1 - halftone_plane(cmy[..., c], period, a + offset, rng)) * (1 - kk)
                        for c, a in enumerate((15, 75, 0))], -1)
    contone = (1 - cmy) * (1 - k[..., None])
    return printed, contone


def print_gray(g, period, angle, rng):
    return 1 - halftone_plane(1 - g, period, angle, rng), g


def scan(printed, rng, blur=0.6, noise=1.5):
    sig = (blur, blur, 0) if printed.ndim == 3 else blur
    out = ndimage.gaussian_filter(printed, sig) * 255 + rng.normal(0, noise, printed.shape)
    return np.clip(np.round(out), 0, 255).astype(np.uint8)


def low_pass(a, period):
    """The picture at the print's resolution: nothing finer than the screen survives."""
    s = 0.4 * period
    return ndimage.gaussian_filter(a, (s, s, 0) if a.ndim == 3 else s)


def to8(a):
    return np.clip(np.round(a * 255), 0, 255).astype(np.uint8)


def rescan(a, scale, angle):
    """A second scan of a print: turned a little and sampled at another resolution."""
    planes = a[..., None] if a.ndim == 2 else a
    out = []
    for c in range(planes.shape[2]):
        im = Image.fromarray(planes[..., c].astype(np.float32), "F")
        im = im.rotate(angle, Image.BICUBIC, expand=False, fillcolor=1.0)
        w, h = im.size
        out.append(np.asarray(im.resize((round(w * scale), round(h * scale)), Image.BOX)))
    out = np.clip(np.stack(out, -1), 0, 1)
    # The corners the turn brought in are cut away.
    m = int(math.ceil(abs(math.sin(math.radians(angle))) * max(out.shape[:2]))) + 2
    out = out[m:-m, m:-m]
    return out[..., 0] if a.ndim == 2 else out


def brick_wall(size, angle, rng):
    """A periodic brick-like texture: courses of bricks with mortar joints, turned by angle."""
    big = int(size * 1.5)
    y, x = np.mgrid[0:big, 0:big]
    course, length, joint = 22, 46, 3
    row = y // course
    shifted = x + (row % 2) * (length // 2)
    brick = shifted // length
    tone = 0.45 + 0.2 * rng.random((row.max() + 2, brick.max() + 2))
    wall = tone[row, brick]
    mortar = ((y % course) < joint) | ((shifted % length) < joint)
    wall = np.where(mortar, 0.8, wall) + rng.normal(0, 0.03, wall.shape)
    im = Image.fromarray(np.clip(wall, 0, 1).astype(np.float32), "F").rotate(angle, Image.BICUBIC)
    o = (big - size) // 2
    return np.clip(np.asarray(im)[o:o + size, o:o + size], 0, 1).astype(np.float64)


def typeset_page(rng):
    """A text page set in DejaVu Serif, for the set that has no scanned page of its own."""
    im = Image.new("L", (900, 700), 255)
    d = ImageDraw.Draw(im)
    font = ImageFont.truetype(FONT, 18)
    words = ("the quick brown fox jumps over a lazy dog while seven wizards box and "
             "quietly judge the pale amber jugs of mixed wine").split()
    for line in range(24):
        text = " ".join(rng.choice(words, 12))
        d.text((40, 30 + line * 27), text, fill=20, font=font)
    return np.asarray(im, np.float64) / 255.0


def stripes(shape, rng, periods, amplitudes):
    h, w = shape[:2]
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    total = np.zeros((h, w))
    for p, a in zip(periods, amplitudes):
        t = rng.uniform(0, math.pi)
        total += a * np.sin(2 * math.pi * (x * math.cos(t) + y * math.sin(t)) / p
                            + rng.uniform(0, 2 * math.pi))
    return total


def make_set(name, small):
    cfg = SETS[name]
    rng = np.random.default_rng(cfg["seed"])
    longest = 200 if small else 560  # of the picture as printed, before the scan's upscaling
    cases = []

    def add(kind, case, inp, truth, **info):
        cases.append(dict(name=case, kind=kind, input=inp, truth=truth, **info))

    # Halftones: (lpi, dpi) pairs give screen periods from 2.7 to 7 pixels.
    screens = [(100, 300), (133, 400), (150, 600), (85, 600), (120, 400), (110, 300)]
    order = rng.permutation(len(screens))
    k = 0
    for photo in cfg["colour"]:
        for _ in range(2):
            lpi, dpi = screens[order[k % len(screens)]]
            k += 1
            period = dpi / lpi
            upscale = 1.0 + 0.5 * (dpi >= 400) + 0.5 * (dpi >= 600)
            rgb = fit(load(photo), int(longest * upscale * (0.6 if small else 1.0)))
            printed, contone = print_cmyk(rgb, period, rng.uniform(-8, 8), rng)
            add("halftone", f"cmyk-{photo.split('.')[0]}-{lpi}lpi-{dpi}dpi", scan(printed, rng),
                to8(low_pass(contone, period)), lpi=lpi, dpi=dpi, period=period)
    for photo in cfg["gray"]:
        for _ in range(2):
            lpi, dpi = screens[order[k % len(screens)]]
            k += 1
            period = dpi / lpi
            upscale = 1.0 + 0.5 * (dpi >= 400) + 0.5 * (dpi >= 600)
            g = fit(load(photo, gray=True), int(longest * upscale * (0.6 if small else 1.0)))
            printed, contone = print_gray(g, period, 45 + rng.uniform(-10, 10), rng)
            add("halftone", f"gray-{photo.split('.')[0]}-{lpi}lpi-{dpi}dpi", scan(printed, rng),
                to8(low_pass(contone, period)), lpi=lpi, dpi=dpi, period=period)

    # Rescanning moire: a fine print sampled again at a scale that aliases its screen.
    for i, photo in enumerate(cfg["colour"][:1] + cfg["gray"]):
        period = rng.uniform(2.4, 3.2)
        scale = rng.uniform(0.62, 0.8)
        angle = rng.uniform(1, 6)
        if i == 0:
            printed, contone = print_cmyk(fit(load(photo), int(longest * 1.6)), period, 0, rng)
        else:
            printed, contone = print_gray(fit(load(photo, gray=True), int(longest * 1.6)), period,
                                          45, rng)
        inp = rescan(ndimage.gaussian_filter(printed, (0.5, 0.5, 0) if printed.ndim == 3 else 0.5),
                     scale, angle)
        truth = low_pass(rescan(contone, scale, angle), period * scale)
        noisy = np.clip(np.round(inp * 255 + rng.normal(0, 1.5, inp.shape)), 0, 255).astype(np.uint8)
        add("moire", f"moire-{photo.split('.')[0]}", noisy, to8(truth), period=period * scale)

    # Interference stripes on photos: one plain, one faint pair.
    for i, photo in enumerate(cfg["stripes"]):
        gray = photo in cfg["gray"] or photo == "coins.png"
        truth = fit(load(photo, gray=gray), longest + 200)
        if i == 0:
            s = stripes(truth.shape, rng, [rng.uniform(6, 16)], [rng.uniform(8, 14) / 255])
        else:
            s = stripes(truth.shape, rng, [rng.uniform(12, 30), rng.uniform(5, 9)],
                        [rng.uniform(2, 3.5) / 255, rng.uniform(2, 3.5) / 255])
        inp = truth + (s[..., None] if truth.ndim == 3 else s)
        add("stripes", f"stripes-{photo.split('.')[0]}", to8(inp), to8(truth))

    # Clean pictures: the truth is the input.
    wall = to8(brick_wall(longest + 100, cfg["brick_angle"], rng))
    add("clean", f"brick-wall-{int(cfg['brick_angle'])}deg", wall, wall)
    tex = to8(load(cfg["texture"], gray=True))
    add("clean", f"texture-{cfg['texture'].split('.')[0]}", tex, tex)
    photo = to8(fit(load(cfg["gray"][0], gray=True), longest + 200))
    add("clean", f"photo-{cfg['gray'][0].split('.')[0]}", photo, photo)
    page = to8(fit(load(cfg["page"], gray=True), 800)) if cfg["page"] else to8(typeset_page(rng))
    add("clean", "text-page", page, page)
    return cases


def write_set(outdir, name, small):
    d = os.path.join(outdir, name)
    os.makedirs(d, exist_ok=True)
    listing = []
    for c in make_set(name, small):
        for part in ("input", "truth"):
            path = os.path.join(d, f"{c['name']}.{part}.png")
            Image.fromarray(c[part]).save(path)
            c[part] = os.path.basename(path)
        listing.append(c)
    with open(os.path.join(d, "cases.json"), "w", encoding="utf-8") as f:
        json.dump(listing, f, indent=1)
    return listing


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("outdir")
    ap.add_argument("--set", default="all", choices=["all"] + list(SETS))
    ap.add_argument("--small", action="store_true", help="smaller pictures, for a smoke run")
    args = ap.parse_args(argv)
    for name in (SETS if args.set == "all" else [args.set]):
        listing = write_set(args.outdir, name, args.small)
        print(f"{name}: {len(listing)} cases")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
