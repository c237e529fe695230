"""Values chosen from the picture (the module's QuellixChooseParameters and QuellixProcessAuto,
include/quellix/quellix_auto.h). Imported by quellix; use quellix.suggest_parameters and
quellix.remove_patterns(..., auto=True)."""
import ctypes

import numpy as np

import quellix as _q

MODES = {0: "defaults", 1: "screen", 2: "leave alone"}
_MAX_PEAKS = 64


class _Peak(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int32), ("period", ctypes.c_float),
                ("angle", ctypes.c_float), ("height", ctypes.c_float)]


class _Choice(ctypes.Structure):
    _fields_ = [("mode", ctypes.c_int32), ("acceptance", ctypes.c_float),
                ("notchRadius", ctypes.c_float), ("protection", ctypes.c_float),
                ("defaultShare", ctypes.c_double), ("peakCount", ctypes.c_int32),
                ("peaksStored", ctypes.c_int32), ("peaks", _Peak * _MAX_PEAKS),
                ("suggestedPeriod", ctypes.c_float), ("suggestedProtection", ctypes.c_float),
                ("reason", ctypes.c_char * 256)]


def _bind(lib, name):
    if not hasattr(lib, name):
        raise _q.QuellixError(f"this Quellix module cannot choose values ({name} is missing)")
    fn = getattr(lib, name)
    fn.argtypes = [ctypes.POINTER(_q._Instance), ctypes.POINTER(_q._Image), ctypes.POINTER(_Choice)]
    fn.restype = ctypes.c_int32
    return fn


def _as_dict(c):
    peaks = [dict(x=p.x, y=p.y, period=p.period, angle=p.angle, height=p.height)
             for p in c.peaks[:c.peaksStored]]
    return {"mode": MODES.get(c.mode, str(c.mode)), "acceptance": int(c.acceptance),
            "notch_radius": c.notchRadius, "protection": c.protection,
            "reason": c.reason.decode("utf-8", "replace"), "default_share": c.defaultShare,
            "peak_count": c.peakCount, "peaks": peaks,
            "suggested_period": c.suggestedPeriod or None,
            "suggested_protection": c.suggestedProtection or None}


def _call(lib, image, text, name):
    """One call of `name` with a fresh instance: the status, the text written back, the choice."""
    fn = _bind(lib, name)
    choice = _Choice()
    inst = _q._Instance()
    status = lib.TLAPI_CreateInstance(ctypes.byref(inst))
    if status != _q._OK or not inst.paramText or inst.paramTextCapacity <= len(text):
        if status == _q._OK:
            lib.TLAPI_FreeInstance(ctypes.byref(inst))
        raise _q.QuellixError("the module could not create an instance",
                              status if status != _q._OK else None)
    try:
        ctypes.memmove(inst.paramText, text, len(text))
        status = fn(ctypes.byref(inst), ctypes.byref(image), ctypes.byref(choice))
        written = ctypes.string_at(inst.paramText)
    finally:
        lib.TLAPI_FreeInstance(ctypes.byref(inst))
    return status, written, choice


def run_auto(lib, image, text):
    """The run of remove_patterns(..., auto=True): filters `image` with the values chosen."""
    status, written, _ = _call(lib, image, text, "QuellixProcessAuto")
    return status, written


def suggest_parameters(array, threads=None):
    """The values remove_patterns(array, auto=True) would use, and why; `array` is not changed.

    Takes the arrays remove_patterns takes. Returns a dict: "mode" ("screen", "defaults" or
    "leave alone"), "acceptance", "notch_radius", "protection" (the values chosen; acceptance
    0 when the picture is left alone), "reason" (one sentence), "default_share" (share 0..1 of
    the energy the defaults would remove), "peak_count" and "peaks" (one of each mirror pair,
    strongest first: "x", "y" on the 512 x 512 spectrum, "period" in pixels, "angle" in
    degrees, "height"), and "suggested_period", "suggested_protection" (a peak of low frequency
    the protected disc keeps, and the protection that would reach it; None when there is none).
    Raises ValueError and QuellixError as remove_patterns does.
    """
    height, width, channels = _q._geometry(array)
    threads = _q._threads(threads)
    planes = _q._colour_view(array, channels)
    if planes.dtype.kind == "f":
        planes = _q._float_to_16(planes)
    channels = 1 if planes.ndim == 2 else planes.shape[2]
    fmt = _q._FORMATS[(planes.dtype.itemsize, channels)]
    pixels = np.array(planes, dtype=planes.dtype.newbyteorder("="), order="C", copy=True)
    if planes.dtype.itemsize == 2:
        host = np.empty_like(pixels)
        _q._to_host(pixels.reshape(-1), host.reshape(-1))
        pixels = host
    image = _q._Image(width=width, height=height, format=fmt,
                      pixels=pixels.ctypes.data_as(ctypes.c_void_p))
    text = _q._param_text(60, 6, 8)
    with _q._lock:
        if _q._refusing:
            raise _q.QuellixError(_q._refused_message(), _q._BAD_REQUEST)
        lib = _q._load()
        _q._choose_threads(lib, threads)
        status, _, choice = _call(lib, image, text, "QuellixChooseParameters")
        if status == _q._BAD_REQUEST:
            _q._refusing = True
    if status == _q._BAD_REQUEST:
        raise _q.QuellixError(_q._refused_message(), status)
    if status == _q._NO_MEMORY:
        raise _q.QuellixError("not enough memory for the analysis", status)
    if status != _q._OK:
        raise _q.QuellixError(f"the analysis did not finish (status {status})", status)
    return _as_dict(choice)
