#!/usr/bin/python3
"""Figures of the manual's worked example, drawn with matplotlib from the bundled sample
through the Python binding: the picture before and after, the spectrum with its marks, and
the effect of each parameter on the most patterned crop.

    QUELLIX_MODULE=build/Quellix64.8bf /usr/bin/python3 scripts/make_docs_figures.py SAMPLE OUTDIR
"""
import os
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import image_files as img  # noqa: E402  (reads files through oiiotool)
import quellix  # noqa: E402

CROP = 160
DEFAULTS = dict(acceptance=60, notch_radius=6, protection=8)
VARIED = [("acceptance", (20, 60, 90)), ("notch_radius", (2, 6, 12)), ("protection", (2, 8, 64))]


def most_patterned(image, after, side):
    """Top-left corner of the window where the run removed the most (as the tuning sheet)."""
    e = ((image.astype(float) - after.astype(float)) ** 2).sum(axis=2)
    s = np.pad(e.cumsum(0).cumsum(1), ((1, 0), (1, 0)))
    win = s[side:, side:] - s[:-side, side:] - s[side:, :-side] + s[:-side, :-side]
    y, x = np.unravel_index(np.argmax(win), win.shape)
    return int(y), int(x)


def save(fig, outdir, name):
    path = os.path.join(outdir, name)
    # No timestamps in the files: the same run makes the same bytes.
    fig.savefig(path, dpi=100, metadata={"Software": None})
    plt.close(fig)
    print(path)


def main(sample, outdir):
    os.makedirs(outdir, exist_ok=True)
    os.environ.setdefault("TMPDIR", tempfile.mkdtemp())
    image = img.load(sample)
    after = quellix.remove_patterns(image, **DEFAULTS)
    found = quellix.analyse(image, **DEFAULTS)
    y, x = most_patterned(image, after, CROP)
    crop = np.s_[y:y + CROP, x:x + CROP]

    fig, ax = plt.subplots(1, 3, figsize=(10.5, 3.8))
    for a, pic, title in ((ax[0], image[crop], "before (100 %)"), (ax[1], after[crop], "after, defaults 60, 6, 8"),
                          (ax[2], found["view"], "spectrum: removed in red, protected disc")):
        a.imshow(pic, interpolation="nearest")
        a.set_title(title, fontsize=10)
        a.set_axis_off()
    fig.tight_layout()
    save(fig, outdir, "before-after.png")

    # The marks over the spectrum, with the disc the protection keeps and the figures.
    fig, ax = plt.subplots(1, 2, figsize=(9, 4.6))
    ax[0].imshow(found["spectrum"], cmap="gray", extent=(-256, 256, 256, -256))
    ax[0].set_title("log power spectrum", fontsize=10)
    ax[1].imshow(found["spectrum"], cmap="gray", extent=(-256, 256, 256, -256))
    ax[1].contour(np.arange(-256, 256), np.arange(-256, 256), found["mask"], levels=[1, 128], colors=["orange", "red"],
                  linewidths=0.6)
    ax[1].add_patch(plt.Circle((0, 0), found["protection_radius"], fill=False, color="cyan", linewidth=1))
    ax[1].set_title(f"{found['marked_pixels']} pixels marked in {found['notches']} notches", fontsize=10)
    for a in ax:
        a.set_xlabel("horizontal frequency (spectrum pixels)")
    ax[0].set_ylabel("vertical frequency")
    fig.tight_layout()
    save(fig, outdir, "spectrum-marks.png")

    # One row per parameter: the crop after the run at each value, the others at the defaults.
    fig, ax = plt.subplots(len(VARIED), 4, figsize=(10, 2.8 * len(VARIED)))
    for row, (name, values) in enumerate(VARIED):
        ax[row][0].imshow(image[crop], interpolation="nearest")
        ax[row][0].set_title("before", fontsize=9)
        for k, v in enumerate(values):
            params = dict(DEFAULTS, **{name: v})
            out = quellix.remove_patterns(image, **params)
            share = np.mean(quellix.analyse(image, **params)["removed_energy_share"])
            ax[row][k + 1].imshow(out[crop], interpolation="nearest")
            ax[row][k + 1].set_title(f"{name.replace('_', ' ')} {v}: {100 * share:.1f} % removed", fontsize=9)
        for a in ax[row]:
            a.set_axis_off()
    fig.tight_layout()
    save(fig, outdir, "parameters.png")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
