"""What a run would remove, without filtering (the module's QuellixAnalyse,
include/quellix/quellix_analysis.h). Imported by quellix; use it as quellix.analyse."""
import ctypes
from typing import Any, Dict, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

import quellix as _q

SPECTRUM_SIDE = 512


class _Analysis(ctypes.Structure):
    _fields_ = [("spectrum", ctypes.c_void_p), ("mask", ctypes.c_void_p),
                ("largeMask", ctypes.c_void_p), ("largeMaskBytes", ctypes.c_uint64),
                ("view", ctypes.c_void_p), ("viewWidth", ctypes.c_int32),
                ("highlightMode", ctypes.c_int32), ("highlight", ctypes.c_uint8 * 3),
                ("reserved0", ctypes.c_uint8 * 5),
                ("acceptance", ctypes.c_float), ("notchRadius", ctypes.c_float),
                ("protection", ctypes.c_float), ("threshold", ctypes.c_float),
                ("threshold16", ctypes.c_int32), ("protectionRadius", ctypes.c_float),
                ("transformSize", ctypes.c_int32), ("channels", ctypes.c_int32),
                ("markedPixels", ctypes.c_int64), ("notches", ctypes.c_int32),
                ("reserved1", ctypes.c_int32), ("removedEnergy", ctypes.c_double * 3),
                ("analysisSeconds", ctypes.c_double), ("maskSeconds", ctypes.c_double),
                ("energySeconds", ctypes.c_double)]


assert ctypes.sizeof(_Analysis) == 152

_HIGHLIGHTS = {"red": 0, "cyan": 1}


def _bind(lib):
    for name in ("QuellixAnalyse", "QuellixTransformSize"):
        if not hasattr(lib, name):
            raise _q.QuellixError(f"this Quellix module has no analysis export ({name})")
    lib.QuellixAnalyse.argtypes = [ctypes.POINTER(_q._Instance), ctypes.POINTER(_q._Image),
                                   ctypes.POINTER(_Analysis)]
    lib.QuellixAnalyse.restype = ctypes.c_int32
    lib.QuellixTransformSize.argtypes = [ctypes.c_int32, ctypes.c_int32]
    lib.QuellixTransformSize.restype = ctypes.c_int32


def analyse(array: npt.ArrayLike, acceptance: int = 60, notch_radius: float = 6,
            protection: float = 8, large_mask: bool = False, view_width: int = 512,
            highlight: Union[None, str, Sequence[int]] = None,
            threads: Optional[int] = None, dpi: Optional[float] = None) -> Dict[str, Any]:
    """What remove_patterns with these values would remove; `array` is not changed.

    Takes the arrays and values remove_patterns takes. Returns a dict:
      "spectrum"   (512, 512) uint8: the log power spectrum the dialog shows, zero
                   frequency at [256, 256];
      "mask"       (512, 512) uint8: the notch mask, 0 keeps a frequency, 255 removes it;
      "view"       (view_width, view_width, 3) uint8: the dialog's flat spectrum view, the
                   removed frequencies tinted in the highlight colour (None: the dialog's
                   own, "red", "cyan" or an (r, g, b) tuple), the protected disc in its
                   complement;
      "large_mask" (N, N) uint8, only with large_mask=True: the mask as the run multiplies
                   it into every channel's transform;
      and the figures "transform_size" (N), "threshold" (8-bit scale), "threshold16" (T),
      "protection_radius", "channels", "marked_pixels", "notches", "removed_energy_share"
      (one share 0..1 per channel, the mean left out), "acceptance", "notch_radius",
      "protection" (the values used) and "seconds" (analysis, mask, energy);
      and as quellix --report: "marked_share" (0..1 of the spectrum the mask takes, each
      frequency by its mask value), "warning" (a sentence when over a tenth, else None) and
      "pattern": "kind" ("screen", "stripes" or "none", from suggest_parameters' peaks),
      "dpi", "peaks" (each "period_px", "angle_deg", "lpi" = dpi / period with dpi given,
      "height"), "sentence" and "residual_energy_share": the energy at the peaks (5 x 5
      spectrum pixels around each, on the Hann-windowed luminance of a centred square of up
      to 512 pixels) after a run with these values over that before; this runs the filter.
    Raises ValueError and QuellixError as remove_patterns does.
    """
    array = _q._as_array(array)
    height, width, channels = _q._geometry(array)
    acceptance = _q._number("acceptance", acceptance, 0, 100, True)
    notch_radius = _q._number("notch_radius", notch_radius, 1, 16, False)
    protection = _q._number("protection", protection, 1, 128, False)
    view_width = _q._number("view_width", view_width, 1, 4096, True)
    threads = _q._threads(threads)
    mode = -1
    colour: Tuple[int, ...] = (0, 0, 0)
    if highlight is not None:
        if isinstance(highlight, str):
            if highlight not in _HIGHLIGHTS:
                raise ValueError(f"highlight must be 'red', 'cyan' or (r, g, b), got {highlight!r}")
            mode = _HIGHLIGHTS[highlight]
        else:
            try:
                colour = tuple(_q._number("highlight", c, 0, 255, True) for c in highlight)
            except TypeError:
                raise ValueError(f"highlight must be 'red', 'cyan' or (r, g, b), got {highlight!r}") from None
            if len(colour) != 3:
                raise ValueError(f"highlight must have three components, got {len(colour)}")
            mode = 2
    # What remove_patterns filters: the colour planes (alpha left out), floats through 16 bits.
    planes = _q._colour_view(array, channels)
    if planes.dtype.kind == "f":
        planes = _q._float_to_16(planes)
    channels = 1 if planes.ndim == 2 else planes.shape[2]
    itemsize = planes.dtype.itemsize
    fmt = _q._FORMATS[(itemsize, channels)]
    pixels = np.array(planes, dtype=planes.dtype.newbyteorder("="), order="C", copy=True)
    if itemsize == 2:
        host = np.empty_like(pixels)
        _q._to_host(pixels.reshape(-1), host.reshape(-1))
        pixels = host
    text = _q._param_text(acceptance, notch_radius, protection)
    image = _q._Image(width=width, height=height, format=fmt,
                      pixels=pixels.ctypes.data_as(ctypes.c_void_p))
    spectrum = np.zeros((SPECTRUM_SIDE, SPECTRUM_SIDE), np.uint8)
    mask = np.zeros_like(spectrum)
    view = np.zeros((view_width, view_width, 3), np.uint8)
    a = _Analysis(spectrum=spectrum.ctypes.data, mask=mask.ctypes.data, view=view.ctypes.data,
                  viewWidth=view_width, highlightMode=mode)
    a.highlight[:] = colour

    with _q._lock:
        if _q._refusing:
            raise _q.QuellixError(_q._refused_message(), _q._BAD_REQUEST)
        lib = _q._load()
        _bind(lib)
        big = None
        if large_mask:
            n = lib.QuellixTransformSize(width, height)
            big = np.zeros((n, n), np.uint8)
            a.largeMask, a.largeMaskBytes = big.ctypes.data, big.nbytes
        _q._choose_threads(lib, threads)
        inst = _q._Instance()
        status = lib.TLAPI_CreateInstance(ctypes.byref(inst))
        if status != _q._OK or not inst.paramText:
            raise _q.QuellixError("the module could not create an instance", status)
        try:
            ctypes.memmove(inst.paramText, text, len(text))
            status = lib.QuellixAnalyse(ctypes.byref(inst), ctypes.byref(image), ctypes.byref(a))
        finally:
            lib.TLAPI_FreeInstance(ctypes.byref(inst))
        if status == _q._BAD_REQUEST:
            _q._refusing = True
    if status == _q._BAD_REQUEST:
        raise _q.QuellixError(_q._refused_message(), status)
    if status == _q._NO_MEMORY:
        raise _q.QuellixError("not enough memory for the analysis", status)
    if status != _q._OK:
        raise _q.QuellixError(f"the analysis did not finish (status {status})", status)
    result = {
        "spectrum": spectrum, "mask": mask, "view": view,
        "transform_size": a.transformSize, "threshold": a.threshold,
        "threshold16": a.threshold16, "protection_radius": a.protectionRadius,
        "channels": a.channels, "marked_pixels": a.markedPixels, "notches": a.notches,
        "removed_energy_share": [a.removedEnergy[c] for c in range(a.channels)],
        "acceptance": a.acceptance, "notch_radius": a.notchRadius, "protection": a.protection,
        "seconds": {"analysis": a.analysisSeconds, "mask": a.maskSeconds,
                    "energy": a.energySeconds},
    }
    if big is not None:
        result["large_mask"] = big
    share = float(mask.astype(np.float64).sum() / (255.0 * mask.size))
    result["marked_share"] = share
    result["warning"] = (f"{share * 100:.0f} % of the spectrum is marked: the run acts as a low-pass; "
                         "try a lower acceptance or a larger protection") if share > 0.1 else None
    result["pattern"] = _pattern(array, acceptance, notch_radius, protection, threads, dpi)
    return result


def _kind(choice):
    if choice["mode"] == "screen":
        return "screen"
    if choice["mode"] == "leave alone" or not choice["peaks"]:
        return "none"
    return "stripes"


def _luminance(planes):
    p = np.asarray(planes, np.float64)
    return p if p.ndim == 2 else 0.299 * p[..., 0] + 0.587 * p[..., 1] + 0.114 * p[..., 2]


def _peak_energy(lum, peaks):
    side = lum.shape[0]
    i = np.arange(side)
    hann = 0.5 - 0.5 * np.cos(2 * np.pi * (i + 0.5) / side)
    w = (lum - lum.mean()) * np.outer(hann, hann)
    d = np.arange(-2, 3)
    fx = np.concatenate([(p["x"] - SPECTRUM_SIDE // 2 + np.tile(d, 5)) / SPECTRUM_SIDE for p in peaks])
    fy = np.concatenate([(p["y"] - SPECTRUM_SIDE // 2 + np.repeat(d, 5)) / SPECTRUM_SIDE for p in peaks])
    ex = np.exp(-2j * np.pi * np.outer(fx, i))
    ey = np.exp(-2j * np.pi * np.outer(fy, i))
    return float((np.abs(((ey @ w) * ex).sum(axis=1)) ** 2).sum())


def _pattern(array, acceptance, notch_radius, protection, threads, dpi):
    if dpi is not None:
        dpi = _q._number("dpi", dpi, 1, 1e6, False)
    with _q._lock:
        choosing = hasattr(_q._load(), "QuellixChooseParameters")
    if not choosing:  # an older module: the analysis without the pattern
        return None
    choice = _q.suggest_parameters(array, threads=threads)
    kind = _kind(choice)
    peaks = choice["peaks"] if kind != "none" else []
    residual = None
    arr = _q._as_array(array)
    planes = _q._geometry(arr)[2]
    colour = _q._colour_view(arr, planes)
    height, width = colour.shape[:2]
    side = min(height, width, SPECTRUM_SIDE)
    if peaks and side >= 8:
        after = _q._colour_view(_q.remove_patterns(arr, acceptance, notch_radius, protection,
                                                   threads=threads), planes)
        y0, x0 = (height - side) // 2, (width - side) // 2
        crop = (slice(y0, y0 + side), slice(x0, x0 + side))
        before_e = _peak_energy(_luminance(colour[crop]), peaks)
        if before_e > 0:
            residual = _peak_energy(_luminance(after[crop]), peaks) / before_e
    return {"kind": kind, "dpi": dpi,
            "peaks": [{"period_px": p["period"], "angle_deg": p["angle"],
                       "lpi": dpi / p["period"] if dpi and p["period"] > 0 else None,
                       "height": p["height"]} for p in peaks],
            "sentence": choice["reason"], "residual_energy_share": residual}
