"""Quellix from Python: removes repeating patterns (halftone screens, moire, interference)
from images held in numpy arrays, through the filter module's direct-call interface.

    import numpy as np, quellix
    clean = quellix.remove_patterns(scan, acceptance=75, notch_radius=4)

The module is found through the environment variable QUELLIX_MODULE, or else as
build/Quellix64.8bf of the repository this file lives in.
"""
import ctypes
import math
import numbers
import os
import threading

import numpy as np

__all__ = ["remove_patterns", "QuellixError", "module_path"]

MAX_SIDE = 7500

_OK, _BAD_REQUEST, _NO_MEMORY, _CANCELLED = 0, 2, -108, -128
# (dtype, channels) -> format code; 16-bit arrays use the full 0..65535 range.
_FORMATS = {(np.uint8, 1): 1, (np.uint8, 3): 3, (np.uint16, 1): 2, (np.uint16, 3): 6}


class QuellixError(RuntimeError):
    """The module could not be loaded or did not finish the run; .status holds its status."""

    def __init__(self, message, status=None):
        super().__init__(message)
        self.status = status


class _Instance(ctypes.Structure):
    _fields_ = [("paramText", ctypes.c_void_p), ("description", ctypes.c_char_p),
                ("reserved", ctypes.c_uint32), ("paramTextCapacity", ctypes.c_uint32)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("format", ctypes.c_int32), ("reserved", ctypes.c_uint8 * 4),
                ("pixels", ctypes.c_void_p)]


assert ctypes.sizeof(_Instance) == 24 and ctypes.sizeof(_Image) == 24

_lock = threading.Lock()  # the module serves one call at a time per process
_lib = None


def module_path():
    """Where the module is looked for."""
    env = os.environ.get("QUELLIX_MODULE")
    if env:
        return env
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "build", "Quellix64.8bf"))


def _load():
    global _lib
    if _lib is None:
        path = module_path()
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            raise QuellixError(f"cannot load the Quellix module {path}: {e}") from None
        lib.TLAPI_CreateInstance.argtypes = [ctypes.POINTER(_Instance)]
        lib.TLAPI_CreateInstance.restype = ctypes.c_int32
        lib.TLAPI_FreeInstance.argtypes = [ctypes.POINTER(_Instance)]
        lib.TLAPI_FreeInstance.restype = None
        lib.TLAPI_Process.argtypes = [ctypes.POINTER(_Instance), ctypes.POINTER(_Image),
                                      ctypes.c_void_p]
        lib.TLAPI_Process.restype = ctypes.c_int32
        _lib = lib
    return _lib


def _number(name, value, low, high, integral):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a number, not {type(value).__name__}")
    value = float(value)
    if not math.isfinite(value) or not low <= value <= high:
        raise ValueError(f"{name} must lie in {low}..{high}, got {value:g}")
    if integral and not value.is_integer():
        raise ValueError(f"{name} must be a whole number, got {value:g}")
    return int(value) if integral else value


def remove_patterns(array, acceptance=60, notch_radius=6, protection=8):
    """Returns a filtered copy of `array`.

    array: numpy uint8 or uint16, gray (H, W) or RGB (H, W, 3), at most 7500 on a side;
        uint16 samples use the full 0..65535 range.
    acceptance: pattern frequency acceptance in % (0..100, whole number): how weak a peak
        may be and still be removed.
    notch_radius: notch radius in spectrum pixels (1..16).
    protection: low frequency protection (1..128); a larger value protects a smaller disc
        of low frequencies.
    """
    if not isinstance(array, np.ndarray):
        raise ValueError(f"expected a numpy array, got {type(array).__name__}")
    if array.dtype.kind != "u" or array.dtype.itemsize not in (1, 2):
        raise ValueError(f"dtype must be uint8 or uint16, got {array.dtype}")
    if array.ndim == 2:
        channels = 1
    elif array.ndim == 3 and array.shape[2] == 3:
        channels = 3
    else:
        raise ValueError(f"shape must be (H, W) or (H, W, 3), got {array.shape}")
    height, width = array.shape[:2]
    if not (1 <= height <= MAX_SIDE and 1 <= width <= MAX_SIDE):
        raise ValueError(f"height and width must be 1..{MAX_SIDE}, got {height}x{width}")
    acceptance = _number("acceptance", acceptance, 0, 100, True)
    notch_radius = _number("notch_radius", notch_radius, 1, 16, False)
    protection = _number("protection", protection, 1, 128, False)

    # Native byte order, rows back to back: the layout the module reads.
    result = np.array(array, dtype=array.dtype.newbyteorder("="), order="C", copy=True)
    text = (f"<long>epsT,{acceptance}\r\n<doub>NoRd,{notch_radius:.6f}\r\n"
            f"<doub>LFct,{protection:.6f}\r\n").encode("ascii")
    image = _Image(width=width, height=height,
                   format=_FORMATS[(array.dtype.type, channels)],
                   pixels=result.ctypes.data_as(ctypes.c_void_p))
    lib = _load()
    with _lock:
        inst = _Instance()
        status = lib.TLAPI_CreateInstance(ctypes.byref(inst))
        if status != _OK or not inst.paramText:
            raise QuellixError("the module could not create an instance", status)
        try:
            ctypes.memmove(inst.paramText, text, len(text))
            status = lib.TLAPI_Process(ctypes.byref(inst), ctypes.byref(image), None)
        finally:
            lib.TLAPI_FreeInstance(ctypes.byref(inst))
    if status == _NO_MEMORY:
        raise QuellixError("not enough memory for the run", status)
    if status == _BAD_REQUEST:
        raise QuellixError("the module rejects requests (an earlier one was invalid)", status)
    if status != _OK:
        raise QuellixError(f"the run did not finish (status {status})", status)
    return result
