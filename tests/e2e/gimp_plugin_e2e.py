#!/usr/bin/python3
"""quellix-gimp in GIMP itself: one headless GIMP with a private profile runs a Script-Fu batch
that loads PNG and TIFF files, calls plug-in-quellix non-interactively and saves; each result
must equal, bit for bit, what quellix makes of the same file with the same parameters. A second
GIMP under Xvfb opens the module's dialog from the plug-in and ends it with OK (Enter).
"""
import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

ap = argparse.ArgumentParser()
ap.add_argument("--build", required=True, help="build folder with quellix-gimp, quellix and the module")
ap.add_argument("--gimp", default="gimp")
ap.add_argument("--oiiotool", default="oiiotool")
ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
ARGS, REST = ap.parse_known_args()
os.environ["OIIOTOOL"] = ARGS.oiiotool
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_files as img  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
QUELLIX = os.path.join(ARGS.build, "quellix")
FAILURES = []


def expect(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL: " + what)


def patterned(h, w, c, dtype, alpha=False):
    """A smooth picture under a strong halftone-like grid; with alpha a ramp from 0."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    base = 0.4 + 0.3 * np.sin(x / w * 3.1) * np.cos(y / h * 2.3)
    grid = 0.15 * np.sin(2 * np.pi * x / 5.0) * np.sin(2 * np.pi * y / 5.0)
    planes = [np.clip(base + grid + 0.07 * k, 0, 1) for k in range(c)]
    if alpha:
        a = np.clip(x / (w - 1), 0, 1)
        a[:, :3] = 0.0  # fully transparent columns: their colour must survive too
        planes.append(a)
    v = np.stack(planes, axis=2)
    scale = 255 if dtype == np.uint8 else 65535
    return np.round(v * scale).astype(dtype)


def expect_clean_gimp(output, what, refused=0):
    """GIMP says what went wrong with itself, its profile or a call on a "GIMP-Error" line: none
    may appear but the `refused` ones a case provokes, each naming the plug-in's procedure."""
    errors = [line for line in output.splitlines() if "GIMP-Error" in line or "Failed to save data" in line]
    ours = [line for line in errors if re.fullmatch(r"GIMP-Error: (Calling|Execution) error for procedure "
                                                    r"'plug-in-quellix':", line.strip())]
    expect(len(ours) == refused and len(errors) == refused,
           "%s: GIMP reported %s where %d refusals of plug-in-quellix were due" % (what, errors, refused))


def scheme_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Profile:
    """A fresh GIMP profile with the plug-in installed by the install script, which has GIMP set
    the profile up first: in a folder that does not exist yet, or in an empty one."""

    def __init__(self, tmp, name="gimp-profile", empty_folder=False):
        self.dir = os.path.join(tmp, name)
        if empty_folder:
            os.makedirs(self.dir)
        r = subprocess.run([os.path.join(ROOT, "scripts", "install-gimp-plugin.sh"), "--build", ARGS.build,
                            "--gimp", ARGS.gimp], env=dict(os.environ, GIMP2_DIRECTORY=self.dir),
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise SystemExit("install-gimp-plugin.sh failed: " + r.stderr)
        expect_clean_gimp(r.stderr, "install-gimp-plugin.sh")
        expect(os.path.isdir(os.path.join(self.dir, "gradients")), "the install script left no whole profile")

    def env(self, tmp, **extra):
        e = dict(os.environ, GIMP2_DIRECTORY=self.dir, TMPDIR=tmp, QT_QPA_PLATFORM="offscreen")
        e.pop("DISPLAY", None)
        e.pop("QUELLIX_MODULE", None)  # the plug-in's own module, beside it
        e.update(extra)
        return e


def run_gimp(profile, tmp, script, env_extra=None, timeout=600):
    batch = os.path.join(tmp, "batch.scm")
    open(batch, "w").write(script)
    cmd = [ARGS.gimp, "-i", "-d", "-f", "--no-splash", "-b", "(load %s)" % scheme_string(batch), "-b",
           "(gimp-quit 0)"]
    t0 = time.monotonic()
    r = subprocess.run(cmd, env=profile.env(tmp, **(env_extra or {})), capture_output=True, text=True,
                       timeout=timeout, stdin=subprocess.DEVNULL)
    return r, time.monotonic() - t0


SCHEME_HELPERS = r"""
(define log-port (open-output-file %(log)s))
(define (log . items) (for-each (lambda (x) (display x log-port)) items) (newline log-port))
(define (save-png img drw out)
  ; raw colour under zero alpha kept, nothing else added
  (file-png-save2 RUN-NONINTERACTIVE img drw out out 0 9 0 0 0 0 0 0 1))
(define (save-any img drw out)
  (if (string=? (substring out (- (string-length out) 4) (string-length out)) ".png")
      (save-png img drw out)
      (gimp-file-save RUN-NONINTERACTIVE img drw out out)))
;; The selection's own values (linear coverage) as a PNG: from a copy of the image in the linear
;; precision of its sample type, whose exporter writes a channel's samples as they are.
(define (save-selection image out)
  (let* ((copy (car (gimp-image-duplicate image)))
         (precision (car (gimp-image-get-precision copy))))
    (if (= (modulo precision 100) 50) (gimp-image-convert-precision copy (- precision 50)))
    (save-png copy (car (gimp-selection-save copy)) out)
    (gimp-image-delete copy)))
;; Runs the plug-in on the file's layer and saves the layer whatever the plug-in answered;
;; sel is () or (x y w h feather), off is the layer's offset (dx dy) during the run.
(define (qx-case name mode in out selout a n p sel off)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE in in)))
         (drw (car (gimp-image-get-active-drawable image))))
    (gimp-layer-set-offsets drw (car off) (cadr off))
    (if (pair? sel)
        (begin
          (gimp-image-select-rectangle image CHANNEL-OP-REPLACE (car sel) (cadr sel) (caddr sel) (cadddr sel))
          (if (> (car (cddddr sel)) 0) (gimp-selection-feather image (car (cddddr sel))))
          (save-selection image selout)))
    (let ((got (catch 'error (plug-in-quellix mode image drw a n p))))
      (gimp-layer-set-offsets drw 0 0)
      (save-any image drw out)
      (gimp-image-delete image)
      ;; Script-Fu answers (#t) for success and (#f) for a cancelled run
      (log "CASE " name " " (cond ((eq? got 'error) "error") ((equal? got '(#f)) "cancelled") (else "ok"))))))
"""


def shift_mask(sel, dx, dy, h, w):
    """The selection (image coordinates) over a layer whose top left sits at (dx, dy)."""
    out = np.zeros((h, w), np.uint8)
    ys, xs = np.mgrid[0:h, 0:w]
    iy, ix = ys + dy, xs + dx
    inside = (iy >= 0) & (iy < sel.shape[0]) & (ix >= 0) & (ix < sel.shape[1])
    out[inside] = sel[iy[inside], ix[inside]]
    return out


def batch_cases(profile, tmp):
    """Every non-interactive case in one GIMP process."""
    p = lambda name: os.path.join(tmp, name)  # noqa: E731
    rgb8 = patterned(96, 112, 3, np.uint8)
    img.save(p("rgb8.png"), rgb8)
    img.save(p("gray8.png"), patterned(80, 72, 1, np.uint8))
    img.save(p("gray8.tif"), patterned(64, 90, 1, np.uint8))
    img.save(p("rgb16.tif"), patterned(72, 88, 3, np.uint16))
    img.save(p("rgba8.png"), patterned(70, 84, 4, np.uint8, alpha=True)[:, :, :4])
    img.oiio(p("rgb8.png"), "-d", "float", "-o", p("float.tif"))

    # name, run mode, input, output, acceptance, notch radius, protection, selection, layer offset
    cases = [
        ("rgb8", 1, "rgb8.png", "rgb8-out.png", 60, 6.0, 8.0, None, (0, 0)),
        ("gray8-png", 1, "gray8.png", "gray8-out.png", 75, 4.0, 12.0, None, (0, 0)),
        ("gray8-tiff", 1, "gray8.tif", "gray8-out.tif", 55, 9.5, 3.0, None, (0, 0)),
        ("rgb16", 1, "rgb16.tif", "rgb16-out.tif", 60, 6.0, 8.0, None, (0, 0)),
        ("rgba8", 1, "rgba8.png", "rgba8-out.png", 60, 6.0, 8.0, None, (0, 0)),
        ("rect-selection", 1, "rgb8.png", "rect-out.png", 60, 6.0, 8.0, (10, 8, 84, 70, 0), (0, 0)),
        ("rgb16-feathered-selection", 1, "rgb16.tif", "rgb16-sel-out.tif", 60, 6.0, 8.0, (6, 6, 70, 60, 12), (0, 0)),
        ("feathered-selection-offset-layer", 1, "rgb8.png", "feather-out.png", 70, 5.0, 6.0,
         (24, 18, 60, 50, 16), (7, -5)),
        ("float", 1, "float.tif", "float-out.tif", 60, 6.0, 8.0, None, (0, 0)),
        # Bad parameters: an error status each, and GIMP goes on with the next case.
        ("bad-acceptance", 1, "rgb8.png", "bad1.png", 101, 6.0, 8.0, None, (0, 0)),
        ("bad-notch", 1, "rgb8.png", "bad2.png", 60, 0.5, 8.0, None, (0, 0)),
        ("bad-protection", 1, "rgb8.png", "bad3.png", 60, 6.0, 200.0, None, (0, 0)),
        # Repeat Last after a run with 80, 4, 12: the values the module recorded.
        ("before-repeat", 1, "gray8.png", "before-repeat.png", 80, 4.0, 12.0, None, (0, 0)),
        ("repeat-last", 2, "rgb8.png", "repeat-out.png", 0, 0.0, 0.0, None, (0, 0)),
    ]
    script = SCHEME_HELPERS % {"log": scheme_string(p("cases.log"))}
    for name, mode, inp, out, a, n, pr, sel, off in cases:
        sel_s = "'()" if sel is None else "'(%d %d %d %d %d)" % sel
        script += "(qx-case %s %d %s %s %s %d %r %r %s '(%d %d))\n" % (
            scheme_string(name), mode, scheme_string(p(inp)), scheme_string(p(out)),
            scheme_string(p(name + "-selection.png")), a, n, pr, sel_s, off[0], off[1])
    script += "(close-output-port log-port)\n"
    r, seconds = run_gimp(profile, tmp, script)
    log = open(p("cases.log")).read() if os.path.exists(p("cases.log")) else ""
    outcome = dict(line.split()[1:3] for line in log.splitlines() if line.startswith("CASE "))
    expect(len(outcome) == len(cases), "GIMP ran %d of %d cases (exit %d): %s" % (
        len(outcome), len(cases), r.returncode, r.stderr[-2000:]))
    expect("crashed" not in r.stderr, "a plug-in crashed: " + r.stderr[-2000:])
    expect_clean_gimp(r.stdout + r.stderr, "batch", refused=sum(c[0].startswith("bad-") for c in cases))
    # Where GIMP put the entry, as it recorded the registration.
    with open(os.path.join(profile.dir, "pluginrc"), encoding="latin-1") as f:
        entry = re.search(r'\(proc-def "plug-in-quellix" \d+\s+((?:"(?:[^"\\]|\\.)*"\s+){6})\d+\s+'
                          r'\(menu-path "([^"]*)"\)', f.read())
    expect(entry is not None, "pluginrc has no menu entry for plug-in-quellix")
    if entry:
        label = re.findall(r'"((?:[^"\\]|\\.)*)"', entry.group(1))[5]
        expect((entry.group(2), label) == ("<Image>/Filters/Enhance", "Remove Patterns (Quellix)..."),
               "the menu entry is %s > %s" % (entry.group(2), label))

    for name, mode, inp, out, a, n, pr, sel, off in cases:
        got = outcome.get(name)
        if name.startswith("bad-"):
            expect(got == "error", "%s: GIMP reported %s, not an error" % (name, got))
            if got == "error":
                expect((img.load(p(out)) == img.load(p(inp))).all(), "%s: the refused run changed pixels" % name)
            continue
        expect(got == "ok", "%s: the batch case ended with %s" % (name, got))
        if got != "ok":
            continue
        args = ["-q", "--acceptance", str(a), "--notch-radius", str(n), "--protection", str(pr)]
        if mode == 2:
            args = ["-q", "--acceptance", "80", "--notch-radius", "4", "--protection", "12"]
        if sel is not None:
            # A 16-bit image's selection is saved in 16 bits; quellix reads a mask as 8 bits.
            img.oiio(p(name + "-selection.png"), "-d", "uint8", "-o", p(name + "-selection8.png"))
            selection = img.load(p(name + "-selection8.png"))[:, :, 0]
            h, w = img.load(p(inp)).shape[:2]
            layer_mask = shift_mask(selection, off[0], off[1], h, w)
            expect(((layer_mask > 0) & (layer_mask < 255)).any() == (sel[4] > 0),
                   "%s: the selection is not the one asked for" % name)
            img.save(p(name + "-mask.png"), layer_mask)
            args += ["--selection", p(name + "-mask.png")]
        ref = p(name + "-quellix" + os.path.splitext(out)[1])
        q = subprocess.run([QUELLIX, *(args if name != "float" else ["--allow-unfiltered", *args[1:]]), p(inp), ref], env=dict(os.environ, TMPDIR=tmp), capture_output=True,
                           text=True)
        expect(q.returncode == 0, "%s: quellix failed: %s" % (name, q.stderr))
        if name == "float":
            # Passed through, as quellix does, and said so.
            diff = subprocess.run([ARGS.oiiotool, "--diff", p(inp), p(out)], capture_output=True, text=True)
            expect(diff.returncode == 0, "float: GIMP changed the pixels: " + diff.stdout[-500:])
            expect("nothing was filtered" in r.stderr and "nothing was filtered" in q.stderr,
                   "float: the pass-through was not said in both (quellix: %s; GIMP: %s)" % (q.stderr, r.stderr[-1500:]))
            continue
        mine, theirs, source = img.load(p(out)), img.load(ref), img.load(p(inp))
        expect(mine.shape == theirs.shape and mine.dtype == theirs.dtype,
               "%s: GIMP wrote %s %s, quellix %s %s" % (name, mine.shape, mine.dtype, theirs.shape, theirs.dtype))
        if mine.shape == theirs.shape:
            differ = int((mine != theirs).any(axis=2).sum())
            expect(differ == 0, "%s: %d pixels differ from quellix" % (name, differ))
            if sel is not None:
                kept = layer_mask <= 127
                expect((mine[kept] == source[kept]).all(), "%s: unselected pixels changed" % name)
            expect((mine != source).any(), "%s: nothing was filtered" % name)
    for what in ("acceptance (Threshold) must be between 0 and 100, not 101",
                 "notch-radius (Notch Radius) must be between 1 and 16, not 0.5",
                 "protection (Low Frequency Cutoff) must be between 1 and 128, not 200"):
        expect(what in r.stderr, "GIMP's console does not say: " + what)
    return seconds, r


def start_xvfb(xvfb, xdotool):
    """A private Xvfb that answers (another test's X server may be going away on the same
    number just then): (process, display name), or None after three tries."""
    for _ in range(3):
        r_fd, w_fd = os.pipe()
        server = subprocess.Popen([xvfb, "-displayfd", str(w_fd), "-screen", "0", "1280x1024x24", "-nolisten",
                                   "tcp"], pass_fds=(w_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w_fd)
        number = b""
        while not number.endswith(b"\n") and select.select([r_fd], [], [], 30)[0]:
            chunk = os.read(r_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(r_fd)
        display = ":" + number.decode().strip()
        if number.strip() and subprocess.run([xdotool, "getdisplaygeometry"], env=dict(os.environ, DISPLAY=display),
                                             capture_output=True).returncode == 0:
            return server, display
        server.kill()
        server.wait()
        time.sleep(1)
    return None


def dialog_case(profile, tmp):
    """Under Xvfb the plug-in opens the module's dialog; Enter presses OK and the result is
    quellix's at the default values (a fresh preferences folder, no earlier run)."""
    xvfb, xdotool = shutil.which("Xvfb"), shutil.which("xdotool")
    if not xvfb or not xdotool:
        raise unittest.SkipTest("needs Xvfb and xdotool")
    p = lambda name: os.path.join(tmp, name)  # noqa: E731
    img.save(p("dialog.png"), patterned(64, 80, 3, np.uint8))
    started = start_xvfb(xvfb, xdotool)
    if not started:
        expect(False, "dialog: no Xvfb could be started and reached")
        return
    server, display = started
    try:
        script = SCHEME_HELPERS % {"log": scheme_string(p("dialog.log"))}
        for name in ("dialog-ok", "dialog-cancel"):
            script += "(qx-case \"%s\" 0 %s %s \"\" 0 0 0 '() '(0 0))\n" % (
                name, scheme_string(p("dialog.png")), scheme_string(p(name + ".png")))
        script += "(close-output-port log-port)\n"
        open(p("dialog.scm"), "w").write(script)
        runtime = p("runtime")
        os.makedirs(runtime, mode=0o700)
        env = profile.env(tmp, DISPLAY=display, XDG_RUNTIME_DIR=runtime)
        env.pop("QT_QPA_PLATFORM")
        gimp = subprocess.Popen([ARGS.gimp, "-i", "-d", "-f", "-b", "(load %s)" % scheme_string(p("dialog.scm")),
                                 "-b", "(gimp-quit 0)"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        xenv = dict(os.environ, DISPLAY=display)

        def dialog_window():
            found = subprocess.run([xdotool, "search", "--onlyvisible", "--name", "Quellix"], env=xenv,
                                   capture_output=True, text=True)
            return found.stdout.split()[0] if found.stdout.strip() else None

        deadline = time.monotonic() + 180
        shown = 0
        while gimp.poll() is None and time.monotonic() < deadline and shown < 2:
            window = dialog_window()
            if window:
                # The first dialog is accepted, the second cancelled. No window manager: the
                # window is focused directly; the key is pressed until the window goes.
                key = "Return" if shown == 0 else "Escape"
                while dialog_window() == window and time.monotonic() < deadline:
                    subprocess.run([xdotool, "windowfocus", "--sync", window, "key", key], env=xenv,
                                   capture_output=True)
                    time.sleep(0.3)
                shown += 1
            time.sleep(0.2)
        try:
            output = gimp.communicate(timeout=max(1, deadline - time.monotonic()))[0]
        except subprocess.TimeoutExpired:
            gimp.kill()
            output = gimp.communicate()[0]
        expect(shown == 2, "dialog: %d of 2 Quellix dialogs appeared: %s" % (shown, output[-1500:]))
        expect_clean_gimp(output, "dialog")
        log = open(p("dialog.log")).read() if os.path.exists(p("dialog.log")) else ""
        expect("CASE dialog-ok ok" in log, "dialog: OK did not end well (%s): %s" % (log.strip(), output[-1500:]))
        expect("CASE dialog-cancel cancelled" in log, "dialog: Cancel was not reported to GIMP (%s)" % log.strip())
        expect("Quellix:" not in output, "dialog: a message for a run that went as asked: " + output[-1500:])
        if "CASE dialog-ok ok" in log:
            q = subprocess.run([QUELLIX, "-q", p("dialog.png"), p("dialog-quellix.png")],
                               env=dict(os.environ, TMPDIR=tmp), capture_output=True, text=True)
            expect(q.returncode == 0, "dialog: quellix failed: " + q.stderr)
            expect((img.load(p("dialog-ok.png")) == img.load(p("dialog-quellix.png"))).all(),
                   "dialog: OK at the defaults does not give quellix's result")
        if os.path.exists(p("dialog-cancel.png")):
            expect((img.load(p("dialog-cancel.png")) == img.load(p("dialog.png"))).all(),
                   "dialog: Cancel changed the drawable")
    finally:
        server.kill()
        server.wait()


def missing_pieces_case(tmp):
    """Without the module, without the Qt window library or without a display it can reach for
    the dialog, the plug-in says so in words and GIMP gets an error status (never a plug-in
    that Qt ends). Three GIMPs side by side, one profile each."""
    p = lambda name: os.path.join(tmp, name)  # noqa: E731
    img.save(p("in.png"), patterned(32, 40, 3, np.uint8))
    runs = []
    for what, mode, missing, words, extra in (
            ("no-module", 1, "Quellix64.8bf", "the Quellix module is missing", {}),
            ("no-qt", 0, "libquellix_qt_window.so", "the filter dialog needs the Qt window library", {}),
            ("no-display", 0, None, "the filter dialog cannot open the display :4321", {"DISPLAY": ":4321"})):
        profile = Profile(tmp, "profile-" + what)
        if missing:
            os.remove(os.path.join(profile.dir, "plug-ins", "quellix-gimp", missing))
        folder = p(what)
        os.makedirs(folder)
        script = SCHEME_HELPERS % {"log": scheme_string(os.path.join(folder, "cases.log"))}
        script += "(qx-case %s %d %s %s \"\" 60 6 8 '() '(0 0))\n(close-output-port log-port)\n" % (
            scheme_string(what), mode, scheme_string(p("in.png")), scheme_string(os.path.join(folder, "out.png")))
        open(os.path.join(folder, "batch.scm"), "w").write(script)
        environment = profile.env(folder, **extra)
        if "DISPLAY" in extra:
            environment.pop("QT_QPA_PLATFORM")
        gimp = subprocess.Popen([ARGS.gimp, "-i", "-d", "-f", "-b",
                                 "(load %s)" % scheme_string(os.path.join(folder, "batch.scm")), "-b", "(gimp-quit 0)"],
                                env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        runs.append((what, folder, words, gimp))
    for what, folder, words, gimp in runs:
        try:
            output = gimp.communicate(timeout=300)[0]
        except subprocess.TimeoutExpired:
            gimp.kill()
            output = gimp.communicate()[0]
        log_file = os.path.join(folder, "cases.log")
        log = open(log_file).read() if os.path.exists(log_file) else ""
        expect("CASE %s error" % what in log, "%s: not an error status (%s): %s" % (what, log.strip(), output[-1500:]))
        expect(words in output, "%s: GIMP's console does not say \"%s\": %s" % (what, words, output[-1500:]))
        expect("crashed" not in output, "%s: a crash: %s" % (what, output[-1500:]))
        expect_clean_gimp(output, what, refused=1)


def wrong_image_case(profile, tmp):
    """No image, or a drawable of another image than the one named, is a calling error in
    words; the drawable is left as it was and GEGL is never reached."""
    p = lambda name: os.path.join(tmp, name)  # noqa: E731
    img.save(p("a.png"), patterned(40, 48, 3, np.uint8))
    img.save(p("b.png"), patterned(36, 30, 3, np.uint8))
    script = SCHEME_HELPERS % {"log": scheme_string(p("cases.log"))} + """
(let* ((a (car (gimp-file-load RUN-NONINTERACTIVE %(a)s %(a)s)))
       (b (car (gimp-file-load RUN-NONINTERACTIVE %(b)s %(b)s)))
       (drw (car (gimp-image-get-active-drawable a))))
  (for-each (lambda (case)
              (let ((got (catch 'error (plug-in-quellix RUN-NONINTERACTIVE (cadr case) drw 60 6 8))))
                (log "CASE " (car case) " " (if (eq? got 'error) "error" "ok"))))
            (list (list "no-image" -1) (list "other-image" b)))
  (save-png a drw %(out)s)
  (gimp-image-delete a)
  (gimp-image-delete b))
(close-output-port log-port)
""" % {"a": scheme_string(p("a.png")), "b": scheme_string(p("b.png")), "out": scheme_string(p("a-out.png"))}
    r, _ = run_gimp(profile, tmp, script)
    log = open(p("cases.log")).read() if os.path.exists(p("cases.log")) else ""
    for name, words in (("no-image", "the image -1 does not exist"), ("other-image", "belongs to the image")):
        expect("CASE %s error" % name in log, "%s: not an error (%s): %s" % (name, log.strip(), r.stderr[-1500:]))
        expect(words in r.stderr, "%s: GIMP's console does not say \"%s\": %s" % (name, words, r.stderr[-1500:]))
    expect(r.stderr.count("Calling error for procedure 'plug-in-quellix'") == 2, "not calling errors: " + r.stderr[-1500:])
    expect("CRITICAL" not in r.stderr, "GEGL was reached: " + r.stderr[-1500:])
    expect_clean_gimp(r.stdout + r.stderr, "wrong image", refused=2)
    expect(os.path.exists(p("a-out.png")) and (img.load(p("a-out.png")) == img.load(p("a.png"))).all(),
           "the drawable changed")


def screened(h, w, over=4):
    """A gray picture printed through a 45-degree dot screen of period 4.2 pixels, each pixel the
    ink's share of its area."""
    y, x = (np.mgrid[0:h * over, 0:w * over].astype(np.float64) + 0.5) / over
    tone = 0.5 + 0.3 * np.sin(x / w * 4.0) * np.cos(y / h * 3.0)
    u, v = (x + y) / (4.2 * np.sqrt(2)), (x - y) / (4.2 * np.sqrt(2))
    spot = (np.cos(2 * np.pi * u) + np.cos(2 * np.pi * v)) / 4 + 0.5
    ink = (spot > tone).astype(np.float64).reshape(h, over, w, over).mean(axis=(1, 3))
    return np.round((1 - ink) * 230 + 12).astype(np.uint8)[:, :, None]


def auto_case(profile, tmp):
    """plug-in-quellix-auto: the values the module chooses, as quellix --auto chooses them, and
    the same reason; the checks of plug-in-quellix apply to it too (another image's drawable is a
    calling error)."""
    p = lambda name: os.path.join(tmp, name)  # noqa: E731
    img.save(p("screen.png"), screened(240, 260))
    img.save(p("b.png"), patterned(36, 30, 3, np.uint8))
    script = SCHEME_HELPERS % {"log": scheme_string(p("cases.log"))} + """
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE %(in)s %(in)s)))
       (b (car (gimp-file-load RUN-NONINTERACTIVE %(b)s %(b)s)))
       (drw (car (gimp-image-get-active-drawable image))))
  (log "CASE other-image " (if (eq? (catch 'error (plug-in-quellix-auto RUN-NONINTERACTIVE b drw)) 'error) "error" "ok"))
  (save-png image drw %(bad)s)
  (log "CASE auto " (if (eq? (catch 'error (plug-in-quellix-auto RUN-NONINTERACTIVE image drw)) 'error) "error" "ok"))
  (save-png image drw %(out)s)
  (gimp-image-delete image)
  (gimp-image-delete b))
(close-output-port log-port)
""" % {"in": scheme_string(p("screen.png")), "b": scheme_string(p("b.png")), "out": scheme_string(p("auto-out.png")),
       "bad": scheme_string(p("bad-out.png"))}
    r, _ = run_gimp(profile, tmp, script)
    log = open(p("cases.log")).read() if os.path.exists(p("cases.log")) else ""
    expect("CASE auto ok" in log and "CASE other-image error" in log, "outcomes: %s %s" % (log, r.stderr[-1500:]))
    expect("belongs to the image" in r.stderr, "GIMP's console does not say why: " + r.stderr[-1500:])
    expect((img.load(p("bad-out.png")) == img.load(p("screen.png"))).all(), "the refused run changed pixels")
    q = subprocess.run([QUELLIX, "--auto", "--progress", "none", p("screen.png"), p("quellix-out.png")], env=dict(os.environ, TMPDIR=tmp),
                       capture_output=True, text=True)
    expect(q.returncode == 0 and "auto: screen" in q.stderr, "quellix --auto: %s" % q.stderr)
    reason = q.stderr.split("auto: ", 1)[-1].strip()
    expect(reason in r.stderr, "GIMP does not give quellix's reason (%s): %s" % (reason, r.stderr[-1500:]))
    if os.path.exists(p("auto-out.png")):
        mine, theirs = img.load(p("auto-out.png")), img.load(p("quellix-out.png"))
        expect((mine == theirs).all(), "auto: %d pixels differ from quellix --auto" % int((mine != theirs).sum()))


class GimpPlugin(unittest.TestCase):
    """Each case in GIMPs of its own, with a profile of its own."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quellix-gimp-")
        FAILURES.clear()

    def tearDown(self):
        if ARGS.keep:
            print("kept " + self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def test_batch(self):
        seconds, _ = batch_cases(Profile(self.tmp, empty_folder=True), self.tmp)
        print("batch: one GIMP process ran every case in %.1f s" % seconds)
        self.assertEqual(FAILURES, [])

    def test_dialog(self):
        dialog_tmp = os.path.join(self.tmp, "dialog")
        os.makedirs(dialog_tmp)
        dialog_case(Profile(self.tmp), dialog_tmp)
        self.assertEqual(FAILURES, [])

    def test_wrong_image(self):
        wrong_image_case(Profile(self.tmp), self.tmp)
        self.assertEqual(FAILURES, [])

    def test_auto(self):
        auto_case(Profile(self.tmp), self.tmp)
        self.assertEqual(FAILURES, [])

    def test_missing_pieces(self):
        missing_pieces_case(self.tmp)
        self.assertEqual(FAILURES, [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *REST], verbosity=2)
