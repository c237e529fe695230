#!/usr/bin/python3
"""How well the automatic choice of values does on made cases, against the defaults, the best
fixed values and the best values of each picture (a grid search).

    quality_bench.py [--cases DIR] [--jobs 5] [--quick] [--json OUT]

The cases come from tests/quality/make_cases.py (made into DIR when it holds none). For every
set and kind it prints the mean PSNR of each method, auto's mean and worst change against the
defaults and how often auto is worse than the defaults by more than 0.5 dB. "fixed (design)"
is the single triple best on the design set, used unchanged on every set; "fixed (oracle)" is
the triple best on the set itself. Runs the module through the Python package (QUELLIX_MODULE
names it; by default build/Quellix64.8bf of this checkout).
"""
import argparse
import itertools
import json
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
os.environ.setdefault("QUELLIX_MODULE", os.path.join(ROOT, "build", "Quellix64.8bf"))
import quellix  # noqa: E402

DEFAULTS = (60, 6.0, 8.0)
SETS = ["design", "heldout-a", "heldout-b"]
KINDS = ["halftone", "moire", "stripes", "clean"]
HARM_DB = 0.5


def grid(quick):
    if quick:
        return list(itertools.product((60, 75, 90), (4.0, 6.0), (4.0, 8.0, 16.0)))
    return list(itertools.product((40, 60, 75, 90), (3.0, 6.0, 10.0),
                                  (3.0, 4.0, 6.0, 8.0, 12.0, 20.0)))


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 100.0 if mse == 0 else min(100.0, 10 * math.log10(255.0 ** 2 / mse))


def score_case(job):
    folder, case, triples = job
    inp = np.asarray(Image.open(os.path.join(folder, case["input"])))
    truth = np.asarray(Image.open(os.path.join(folder, case["truth"])))
    scores = {}
    for t in set(triples) | {DEFAULTS}:
        out = quellix.remove_patterns(inp, acceptance=t[0], notch_radius=t[1], protection=t[2],
                                      threads=1)
        scores[t] = psnr(out, truth)
    choice = quellix.suggest_parameters(inp, threads=1)
    auto = (choice["acceptance"], choice["notch_radius"], choice["protection"])
    out = quellix.remove_patterns(inp, auto=True, threads=1)
    return dict(name=case["name"], kind=case["kind"], input=psnr(inp, truth),
                grid={f"{a},{n},{p}": s for (a, n, p), s in scores.items()},
                defaults=scores[DEFAULTS], auto=psnr(out, truth), auto_values=auto,
                mode=choice["mode"], reason=choice["reason"])


def best_fixed(rows):
    keys = rows[0]["grid"].keys()
    return max(keys, key=lambda k: np.mean([r["grid"][k] for r in rows]))


def summary(results, out=sys.stdout):
    design_best = best_fixed(results["design"]) if results.get("design") else None
    print(f"best fixed values on the design set: {design_best}", file=out)
    for name, rows in results.items():
        oracle = best_fixed(rows)
        print(f"\n{name} ({len(rows)} cases; fixed (oracle) = {oracle})", file=out)
        print(f"{'kind':9} {'n':>2} {'input':>6} {'dflt':>6} {'fx-des':>6} {'fx-orc':>6} "
              f"{'best':>6} {'auto':>6} {'mean+':>6} {'worst':>6} harm", file=out)
        for kind in KINDS + ["all"]:
            sel = [r for r in rows if kind in ("all", r["kind"])]
            if not sel:
                continue
            d = np.array([r["defaults"] for r in sel])
            a = np.array([r["auto"] for r in sel])
            fx = np.mean([r["grid"][design_best] for r in sel]) if design_best else float("nan")
            print(f"{kind:9} {len(sel):2} {np.mean([r['input'] for r in sel]):6.1f} "
                  f"{d.mean():6.1f} {fx:6.1f} {np.mean([r['grid'][oracle] for r in sel]):6.1f} "
                  f"{np.mean([max(r['grid'].values()) for r in sel]):6.1f} {a.mean():6.1f} "
                  f"{(a - d).mean():+6.2f} {(a - d).min():+6.2f} "
                  f"{int(np.sum(a < d - HARM_DB))}/{len(sel)}", file=out)
        for r in rows:
            print(f"  {r['name']:34} dflt {r['defaults']:5.1f} auto {r['auto']:5.1f} "
                  f"best {max(r['grid'].values()):5.1f}  {r['reason']}", file=out)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cases", default="/tmp/quellix-quality-cases")
    ap.add_argument("--jobs", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="a small grid")
    ap.add_argument("--sets", default=",".join(SETS))
    ap.add_argument("--json", help="write every score here")
    args = ap.parse_args(argv)
    triples = grid(args.quick)
    results = {}
    with ProcessPoolExecutor(args.jobs) as pool:
        for name in args.sets.split(","):
            folder = os.path.join(args.cases, name)
            if not os.path.exists(os.path.join(folder, "cases.json")):
                subprocess.run([sys.executable, os.path.join(ROOT, "tests", "quality", "make_cases.py"),
                                args.cases, "--set", name], check=True)
            with open(os.path.join(folder, "cases.json"), encoding="utf-8") as f:
                cases = json.load(f)
            results[name] = list(pool.map(score_case, [(folder, c, triples) for c in cases]))
    summary(results)
    if args.json:
        # Beside the target, then renamed over it: an interrupted run leaves the old results whole.
        folder = os.path.dirname(os.path.abspath(args.json))
        with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=folder, prefix=".results-",
                                         delete=False) as f:
            try:
                json.dump(results, f, indent=1)
                f.flush()
                os.fsync(f.fileno())
            except BaseException:
                os.unlink(f.name)
                raise
        os.replace(f.name, args.json)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
