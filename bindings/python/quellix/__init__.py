"""Quellix from Python: removes repeating patterns (halftone screens, moire, interference)
from images held in numpy arrays, through the filter module's direct-call interface.

    import numpy as np, quellix
    clean = quellix.remove_patterns(scan, acceptance=75, notch_radius=4)

The module is found through the environment variable QUELLIX_MODULE, else in quellix/_lib/
(where a wheel carries it), else where an installed tree put it (lib/quellix/ of the same
prefix), else as build/Quellix64.8bf of the source checkout this package lives in, else in
lib/quellix/ of sys.prefix, /usr/local and /usr. It is loaded at the first call and serves
the process from then on.

Arrays. uint8, uint16, float32 and float64; gray (H, W) or (H, W, 1), RGB (H, W, 3), RGBA
(H, W, 4) with the alpha plane passed through untouched. Anything else numpy.asarray takes (a
list, a PIL image) is taken as the array it makes. The result has the input's shape and dtype.

Part of the image. rect=(x, y, width, height) filters that rectangle alone, as its own
picture; mask= (bool, or uint8 where above 127 counts) filters the bounding box of the
selected pixels and changes the selected ones only: what `quellix --rect` and
`quellix --selection` do. Both together select within the rectangle.

Scales. uint8 arrays (0..255) go to the module as they are. uint16 arrays use the full
0..65535 range; the module works on 0..32768, so each sample v is handed over as
h = (v*65536 + 65535) // 131070 and a result h comes back as 65535 if h >= 32768, else
(h*131070 + 32768) // 65536: the rounding the quellix program uses for 16-bit files.
Floating-point samples lie in 0..1; they go through 16 bits (round(v * 65535)) and come back
as the 16-bit result / 65535 in their own dtype.

Exactness. A sample whose value the run left exactly as it went in comes back as the
original sample, bit for bit (for floats: whose 16-bit value the run left alone); only
samples the filter changed pass through the rounding. At acceptance 0 an array therefore
comes back equal to the input.

One call at a time. The module keeps process-wide state (its run description, buffers and
preferences) and must never be entered twice at once. The binding holds one process-wide
lock, `module_lock` (a threading.Lock), around every call into the module, so threads simply
wait their turn. Code that loads the same module by other means in this process must hold
`module_lock` around its own calls. Separate processes each load their own copy of the
module and need no lock (that is how quellix.dask runs in parallel). A child made with
os.fork gets a fresh `module_lock` and can call the module even when another thread of the
parent was inside it at the fork.

Errors. Everything is checked before the module is called: a bad array (type, dtype, shape,
size, float samples outside 0..1 or not finite) or parameter (type, range, NaN, bool) raises
ValueError and the module is not touched. The module refuses every call of the process for
good after one request it rejects, which is why no request it could reject is ever sent.
QuellixError (with .status) reports a module that cannot be loaded, a lack of memory (-108),
any other failed run, and status 2, after which the module refuses every call in this
process until the process ends. numpy's MemoryError comes through when the binding's own
copies cannot be had. On any error no array is returned and the input is never changed.
"""
import ctypes
import math
import numbers
import os
import sys
import threading
from typing import List, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

__all__ = ["remove_patterns", "QuellixError", "module_path", "module_lock", "MAX_SIDE",
           "__version__"]


def _source_version():
    """The project version of the source checkout this package lives in."""
    cmake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                         "CMakeLists.txt")
    try:
        with open(cmake, encoding="utf-8") as f:
            for line in f:
                if line.startswith("project(Quellix VERSION "):
                    return line.split()[2]
    except OSError:
        pass
    return "unknown"


try:
    # Written by the build (cmake --install, or pip) from the project version.
    from ._version import __version__, MODULE_PATH as _INSTALLED_MODULE
except ImportError:  # a source checkout, used in place
    __version__ = _source_version()
    _INSTALLED_MODULE = None

# The package asks the module for scans up to this many pixels on a side (an older module
# without QuellixSetSideLimit keeps 7500 and refuses larger ones with status -128). A run over
# 7500 needs about 3.3 GiB besides the image; one the process cannot hold fails with -108.
MAX_SIDE = 16000

_OK, _BAD_REQUEST, _NO_MEMORY, _CANCELLED = 0, 2, -108, -128
# (itemsize, channels) -> format code. 16-bit data goes over on the module's own 0..32768
# scale, processed in place, so that the conversion (and its exactness) stays ours.
_FORMATS = {(1, 1): 1, (1, 3): 3, (2, 1): -2, (2, 3): -6}
_INT32_MAX = 2**31 - 1
_HOST_TOP = 32768
_CHUNK = 1 << 20  # samples converted at a time, to keep the 64-bit temporaries small


class QuellixError(RuntimeError):
    """The module could not be loaded or did not finish the run.

    Attributes
    ----------
    status : int or None
        The module's status: -108 not enough memory, -128 cancelled, 2 a rejected request
        (after which the module refuses every call in this process); None when the module
        could not be loaded or answered in an unexpected way.
    """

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

module_lock = threading.Lock()  # the module serves one call at a time per process
_lock = module_lock
_lib = None
_refusing = False  # set once the module has answered 2: it will answer nothing else


def _param_text(acceptance, notch_radius, protection):
    """The parameter text of a call: six decimals, as quellix-direct sends them, so both give
    the same result."""
    return (f"<long>epsT,{acceptance}\r\n<doub>NoRd,{notch_radius:.6f}\r\n"
            f"<doub>LFct,{protection:.6f}\r\n").encode("ascii")


_MODULE_FILE = "Quellix64.8bf"


def _module_candidates() -> List[str]:
    """The places looked in when QUELLIX_MODULE is not set, first choice first."""
    here = os.path.dirname(os.path.abspath(__file__))
    places = [os.path.join(here, "_lib", _MODULE_FILE)]
    if _INSTALLED_MODULE:
        places.append(os.path.join(here, _INSTALLED_MODULE))
    checkout = os.path.dirname(os.path.dirname(os.path.dirname(here)))
    if os.path.isfile(os.path.join(checkout, "bindings", "python", "setup.py")):
        places.append(os.path.join(checkout, "build", _MODULE_FILE))
    for prefix in dict.fromkeys((sys.prefix, "/usr/local", "/usr")):
        places.append(os.path.join(prefix, "lib", "quellix", _MODULE_FILE))
    return list(dict.fromkeys(os.path.normpath(p) for p in places))


def _not_found_message(places: Sequence[str]) -> str:
    listed = "".join(f"\n  {p}" for p in places)
    return (f"the Quellix module ({_MODULE_FILE}) was not found; QUELLIX_MODULE is not set, "
            f"and none of these holds it:{listed}\n"
            "Set QUELLIX_MODULE to the module's path, install Quellix, or install the quellix "
            "wheel that carries the module.")


def module_path() -> str:
    """Where the module is loaded from.

    Returns
    -------
    str
        QUELLIX_MODULE when it is set and not empty; else the first of quellix/_lib/, the
        installed place, the source checkout's build/ and lib/quellix/ under sys.prefix,
        /usr/local and /usr that holds the module.

    Raises
    ------
    QuellixError
        When QUELLIX_MODULE is not set and no place holds the module; the message lists the
        places looked in.
    """
    env = os.environ.get("QUELLIX_MODULE")
    if env:
        return env
    places = _module_candidates()
    for place in places:
        if os.path.isfile(place):
            return place
    raise QuellixError(_not_found_message(places))


def _load():
    global _lib
    if _lib is None:
        path = module_path()
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            hint = ""
            if os.environ.get("QUELLIX_MODULE"):
                hint = (f" (QUELLIX_MODULE names it: point it to {_MODULE_FILE}, or unset it to "
                        "look in the usual places)")
            raise QuellixError(f"cannot load the Quellix module {path}: {e}{hint}") from None
        missing = [n for n in ("TLAPI_CreateInstance", "TLAPI_FreeInstance", "TLAPI_Process")
                   if not hasattr(lib, n)]
        if missing:
            raise QuellixError(f"{path} is no Quellix module: it lacks {', '.join(missing)}")
        lib.TLAPI_CreateInstance.argtypes = [ctypes.POINTER(_Instance)]
        lib.TLAPI_CreateInstance.restype = ctypes.c_int32
        lib.TLAPI_FreeInstance.argtypes = [ctypes.POINTER(_Instance)]
        lib.TLAPI_FreeInstance.restype = None
        lib.TLAPI_Process.argtypes = [ctypes.POINTER(_Instance), ctypes.POINTER(_Image),
                                      ctypes.c_void_p]
        lib.TLAPI_Process.restype = ctypes.c_int32
        # Worker threads are an extension an older module may not have.
        if hasattr(lib, "QuellixSetThreads"):
            lib.QuellixSetThreads.argtypes = [ctypes.c_int32]
            lib.QuellixSetThreads.restype = ctypes.c_int32
        if hasattr(lib, "QuellixSetSideLimit"):
            lib.QuellixSetSideLimit.argtypes = [ctypes.c_int32]
            lib.QuellixSetSideLimit.restype = ctypes.c_int32
            lib.QuellixSetSideLimit(MAX_SIDE)
        if hasattr(lib, "QuellixAfterForkInChild"):
            lib.QuellixAfterForkInChild.argtypes = []
            lib.QuellixAfterForkInChild.restype = None
        _lib = lib
    return _lib


def _after_fork_in_child():
    """A thread that held the lock, or was inside the module, when another forked does not
    exist in the child: a fresh lock, and the module's own freed, let the child call again.
    Refusal stays as it was: the module's latch is inherited with the rest of the process."""
    global module_lock, _lock
    module_lock = _lock = threading.Lock()
    if _lib is not None and hasattr(_lib, "QuellixAfterForkInChild"):
        _lib.QuellixAfterForkInChild()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)


def _refused_message():
    return ("the module rejected a request (status 2) and now refuses every call in this "
            "process; start a new process to use it again")


def _number(name, value, low, high, integral):
    # bool is an int to Python, but True as an acceptance is a mistake, not 1 %.
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a number, not {type(value).__name__}")
    try:
        value = float(value)
    except (OverflowError, ValueError, TypeError):
        raise ValueError(f"{name} must lie in {low}..{high}, got {value!r}") from None
    if not math.isfinite(value) or not low <= value <= high:
        raise ValueError(f"{name} must lie in {low}..{high}, got {value:g}")
    if integral and not value.is_integer():
        raise ValueError(f"{name} must be a whole number, got {value:g}")
    return int(value) if integral else value


def _as_array(value: npt.ArrayLike, name: str = "the image") -> np.ndarray:
    """An ndarray as it is; anything else through numpy.asarray. ValueError for a masked array
    (the module would filter the hidden samples too, and the mask would be lost) and for what
    numpy cannot make an array of."""
    if isinstance(value, np.ma.MaskedArray):
        raise ValueError(f"masked arrays are not supported for {name}; fill or drop the mask first")
    if isinstance(value, np.ndarray):
        return value
    try:
        array = np.asarray(value)
    except (ValueError, TypeError) as e:
        raise ValueError(f"{name} must be an array or array-like, got {type(value).__name__}: "
                         f"{e}") from None
    dt = array.dtype
    if dt.kind in "iu" and dt not in (np.uint8, np.uint16):
        # Python's whole numbers carry no sample range; guessing one would be wrong for some.
        raise ValueError(f"{name} became an array of dtype {dt}, which carries no sample range; give "
                         f"numpy.asarray(..., numpy.uint8) or numpy.uint16, or floats in 0..1")
    return array


def _geometry(array: np.ndarray) -> Tuple[int, int, int]:
    """(height, width, planes) of an array the module can take, or ValueError. planes is 1
    (gray, (H, W) or (H, W, 1)), 3 (RGB) or 4 (RGB and alpha)."""
    if not isinstance(array, np.ndarray) or isinstance(array, np.ma.MaskedArray):
        raise ValueError(f"expected a numpy array, got {type(array).__name__}")  # not expected
    dt = array.dtype
    if dt.fields is not None or not ((dt.kind == "u" and dt.itemsize in (1, 2))
                                     or (dt.kind == "f" and dt.itemsize in (4, 8))):
        raise ValueError(f"dtype must be uint8, uint16, float32 or float64, got {dt}")
    if array.ndim == 2:
        planes = 1
    elif array.ndim == 3 and array.shape[2] in (1, 3, 4):
        planes = int(array.shape[2])
    else:
        raise ValueError(f"shape must be (H, W), (H, W, 1), (H, W, 3) or (H, W, 4), "
                         f"got {array.shape}")
    height, width = (int(n) for n in array.shape[:2])
    if not (1 <= height <= MAX_SIDE and 1 <= width <= MAX_SIDE):
        raise ValueError(f"height and width must be 1..{MAX_SIDE}, got {height}x{width}")
    return height, width, planes


def _colour_view(array, planes):
    """The planes the module filters: (H, W) for gray, (H, W, 3) for colour."""
    if array.ndim == 3 and planes == 1:
        return array[:, :, 0]
    if planes == 4:
        return array[:, :, :3]
    return array


def _check_floats(colour: np.ndarray) -> None:
    if not np.isfinite(colour).all():
        raise ValueError("floating-point samples must be finite (found NaN or infinity)")
    low, high = float(colour.min()), float(colour.max())
    if low < 0.0 or high > 1.0:
        raise ValueError(f"floating-point samples must lie in 0..1, found {low:g}..{high:g}")


def _float_to_16(colour: np.ndarray) -> np.ndarray:
    """Floating-point samples in 0..1 as uint16 0..65535 (rounded), or ValueError."""
    _check_floats(colour)
    return np.rint(colour.astype(np.float64) * 65535.0).astype(np.uint16)


def _to_host(src, dst):
    """16-bit samples onto the module's 0..32768 scale (flat native uint16 arrays)."""
    for i in range(0, src.size, _CHUNK):
        v = src[i:i + _CHUNK].astype(np.int64)
        dst[i:i + _CHUNK] = (v * 65536 + 65535) // 131070


def _from_host(host, samples):
    """Back onto 0..65535 in place of `samples`; a sample whose host value did not change
    keeps its original value."""
    for i in range(0, host.size, _CHUNK):
        h = host[i:i + _CHUNK].astype(np.int64)
        orig = samples[i:i + _CHUNK]
        unchanged = h == (orig.astype(np.int64) * 65536 + 65535) // 131070
        back = np.where(h >= _HOST_TOP, 65535, (h * 131070 + 32768) // 65536)
        np.copyto(orig, back, where=~unchanged, casting="unsafe")


def _params_taken(text, acceptance, notch_radius, protection):
    """Whether the parameter text the module wrote back reports the values sent (to the six
    decimals they were sent with, narrowed to single precision)."""
    values = {}
    for line in text.split(b"\r"):
        line = bytes(c for c in line if c >= 32)
        if len(line) >= 12:
            try:
                values[line[6:10]] = float(line[11:].decode("ascii"))
            except (UnicodeDecodeError, ValueError):
                pass
    single = lambda x: float(np.float32(x))  # the module keeps these in single precision
    try:
        return (values[b"epsT"] == acceptance
                and abs(values[b"NoRd"] - single(notch_radius)) <= 1e-5
                and abs(values[b"LFct"] - single(protection)) <= 1e-5)
    except KeyError:
        return False


def _run(lib, image, text):
    """One direct call; the status and the parameter text the module wrote back."""
    inst = _Instance()
    status = lib.TLAPI_CreateInstance(ctypes.byref(inst))
    if status != _OK or not inst.paramText or inst.paramTextCapacity <= len(text):
        if status == _OK:
            lib.TLAPI_FreeInstance(ctypes.byref(inst))
        raise QuellixError("the module could not create an instance",
                           status if status != _OK else None)
    try:
        ctypes.memmove(inst.paramText, text, len(text))
        status = lib.TLAPI_Process(ctypes.byref(inst), ctypes.byref(image), None)
        written = ctypes.string_at(inst.paramText)
    finally:
        lib.TLAPI_FreeInstance(ctypes.byref(inst))
    return status, written


def _threads(value: Optional[int]) -> int:
    """The thread count a call asks for: 0 (all cores, also for None) or more."""
    if value is None:
        return 0
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral) or value < 0:
        raise ValueError(f"threads must be None or a whole number from 0 (all cores) up, got {value!r}")
    return min(int(value), _INT32_MAX)


def _choose_threads(lib, threads: int) -> None:
    """Sets the module's thread count for this call (under the lock)."""
    if hasattr(lib, "QuellixSetThreads"):  # without it the module simply uses one
        lib.QuellixSetThreads(threads)


Rect = Tuple[int, int, int, int]


def _whole(name: str, value) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} must be a whole number, got {value!r}")
    return int(value)


def _rect(rect, height: int, width: int) -> Rect:
    """rect=(x, y, width, height) as (top, left, bottom, right) inside the image, or ValueError."""
    if isinstance(rect, (str, bytes)) or not (isinstance(rect, Sequence) or (
            isinstance(rect, np.ndarray) and rect.ndim == 1)):
        raise ValueError(f"rect must be (x, y, width, height), got {rect!r}")
    if len(rect) != 4:
        raise ValueError(f"rect must be (x, y, width, height), four whole numbers; got {len(rect)}")
    x, y, w, h = (_whole(f"rect's {n}", v) for n, v in zip(("x", "y", "width", "height"), rect))
    if x < 0 or y < 0 or w < 1 or h < 1:
        raise ValueError(f"rect (x, y, width, height) wants x, y at least 0 and width, height "
                         f"above 0, got {(x, y, w, h)}")
    if x + w > width or y + h > height:
        raise ValueError(f"rect {(x, y, w, h)} reaches outside the {width} x {height} image")
    return y, x, y + h, x + w


def _selection(mask, height: int, width: int) -> np.ndarray:
    """The selected pixels of mask= as a bool (H, W) array, or ValueError."""
    mask = _as_array(mask, "mask")
    if mask.dtype != np.bool_ and mask.dtype != np.uint8:
        raise ValueError(f"mask must be a bool or uint8 array (uint8 above 127 selects), "
                         f"got {mask.dtype}")
    if mask.shape != (height, width):
        raise ValueError(f"mask must have the image's height and width {(height, width)}, "
                         f"got {mask.shape}")
    return mask if mask.dtype == np.bool_ else mask > 127


def _region(mask, rect, height: int, width: int) -> Tuple[Rect, Optional[np.ndarray]]:
    """The rectangle the module filters, (top, left, bottom, right), and the pixels written
    back (None: all of it). With a mask the rectangle is the bounding box of the selected
    pixels inside `rect`; it is empty (bottom <= top) when none is selected."""
    box = (0, 0, height, width) if rect is None else _rect(rect, height, width)
    if mask is None:
        return box, None
    selected = _selection(mask, height, width)
    if rect is not None:
        inside = np.zeros_like(selected)
        inside[box[0]:box[2], box[1]:box[3]] = True
        selected = selected & inside
    rows, cols = np.flatnonzero(selected.any(axis=1)), np.flatnonzero(selected.any(axis=0))
    if rows.size == 0:
        return (0, 0, 0, 0), selected
    return (int(rows[0]), int(cols[0]), int(rows[-1]) + 1, int(cols[-1]) + 1), selected


def remove_patterns(array: npt.ArrayLike, acceptance: int = 60, notch_radius: float = 6,
                    protection: float = 8, threads: Optional[int] = None, *,
                    mask: Optional[npt.ArrayLike] = None,
                    rect: Optional[Sequence[int]] = None, auto: bool = False) -> np.ndarray:
    """Remove repeating patterns from an image held in a numpy array.

    Parameters
    ----------
    array : array_like
        uint8, uint16, float32 or float64; gray (H, W) or (H, W, 1), RGB (H, W, 3) or RGBA
        (H, W, 4), 1..16000 on a side; any strides, byte order or read-only flag. uint16
        samples use the full 0..65535 range, floating-point samples 0..1. The alpha plane of
        an (H, W, 4) array is passed through untouched. Anything else goes through
        ``numpy.asarray`` first (a list of floats, a PIL image); whole numbers must then
        come as uint8 or uint16.
    acceptance : int, optional
        Pattern frequency acceptance in % (0..100, whole number): how weak a peak may be and
        still be removed. Default 60.
    notch_radius : float, optional
        Notch radius in spectrum pixels (1..16). Default 6.
    protection : float, optional
        Low frequency protection (1..128); a larger value protects a smaller disc of low
        frequencies. Default 8. Both it and `notch_radius` are used to six decimals, in
        single precision.
    threads : int or None, optional
        Worker threads the module may use for this call: None (default) or 0 all cores,
        1 none of its own. The result is bit-identical for every count.
    mask : array_like, optional
        The selection, as ``quellix --selection`` takes it: a bool or uint8 (H, W) array;
        True or above 127 selects. The bounding box of the selected pixels is filtered as
        its own picture and only the selected pixels change. None selects everything; an
        empty selection returns an unchanged copy.
    rect : (x, y, width, height), optional
        Filter only this rectangle, as its own picture (``quellix --rect X,Y,W,H``); the
        rest stays as it was. With `mask`, only pixels selected inside it count.
    auto : bool, optional
        Choose the three values from the picture instead (see suggest_parameters, which
        tells which and why); the three values given are then not used. Default False.

    Returns
    -------
    numpy.ndarray
        A filtered copy with the input's shape and dtype (native byte order); the input is
        never changed. Every sample the filter leaves alone comes back bit-exact, so
        ``acceptance=0`` returns an equal array.

    Raises
    ------
    ValueError
        For any array, mask, rectangle or parameter the module cannot take, before the
        module is called.
    QuellixError
        When the module cannot be loaded or the run fails; ``.status`` is -108 for not
        enough memory, 2 when the module refuses every call in this process from now on.

    Notes
    -----
    Calls from several threads are served one at a time, under `module_lock`.
    Floating-point samples go through 16 bits: ``round(v * 65535)`` in, ``h / 65535`` back
    in the input's dtype.

    Examples
    --------
    >>> import numpy as np, quellix
    >>> scan = np.full((64, 64, 3), 128, np.uint8)
    >>> quellix.remove_patterns(scan, acceptance=75).shape
    (64, 64, 3)
    >>> quellix.remove_patterns(scan, rect=(8, 8, 32, 16)).shape
    (64, 64, 3)
    """
    array = _as_array(array)
    height, width, planes = _geometry(array)
    acceptance = _number("acceptance", acceptance, 0, 100, True)
    notch_radius = _number("notch_radius", notch_radius, 1, 16, False)
    protection = _number("protection", protection, 1, 128, False)
    threads = _threads(threads)
    if not isinstance(auto, (bool, np.bool_)):
        raise ValueError(f"auto must be True or False, got {auto!r}")
    (top, left, bottom, right), selected = _region(mask, rect, height, width)
    native = array.dtype.newbyteorder("=")
    if array.dtype.kind == "f" and (top, left, bottom, right) != (0, 0, height, width):
        _check_floats(_colour_view(array, planes))  # the part filtered is checked again there
    if bottom <= top:
        return np.array(array, dtype=native, order="C", copy=True)
    part = _colour_view(array, planes)[top:bottom, left:right]
    filtered = _filter_planes(part, acceptance, notch_radius, protection, threads, bool(auto))
    if selected is None and filtered.shape == array.shape:
        return filtered.astype(native, copy=False)
    result = np.array(array, dtype=native, order="C", copy=True)
    target = _colour_view(result, planes)[top:bottom, left:right]
    if selected is None:
        target[...] = filtered
    else:
        inside = selected[top:bottom, left:right]
        target[inside] = filtered[inside]
    return result


def _filter_planes(colour: np.ndarray, acceptance: int, notch_radius: float, protection: float,
                   threads: int, auto: bool = False) -> np.ndarray:
    """The colour planes, (H, W) or (H, W, 3) of any checked dtype, filtered in that dtype."""
    height, width = (int(n) for n in colour.shape[:2])
    if colour.dtype.kind != "f":
        return _filter(colour, height, width, acceptance, notch_radius, protection, threads, auto)
    colour16 = _float_to_16(colour)
    filtered16 = _filter(colour16, height, width, acceptance, notch_radius, protection, threads, auto)
    back = (filtered16.astype(np.float64) / 65535.0).astype(colour.dtype.newbyteorder("="))
    # A sample whose 16-bit value the run left alone keeps its own value.
    return np.where(filtered16 == colour16, colour, back)


def _filter(array: np.ndarray, height: int, width: int, acceptance: int, notch_radius: float,
            protection: float, threads: int, auto: bool = False) -> np.ndarray:
    """One run of the module over a checked uint8 or uint16 array, (H, W) or (H, W, 3)."""
    channels = 1 if array.ndim == 2 else 3
    itemsize = array.dtype.itemsize
    fmt = _FORMATS[(itemsize, channels)]

    # Sizes in Python integers, which do not wrap: the module reads `height` rows of
    # width * abs(format) bytes, and each field must fit its int32.
    row_bytes = width * abs(fmt)
    total = row_bytes * height
    if max(width, height, abs(fmt), row_bytes, total) > _INT32_MAX:
        raise ValueError(f"an image of {height}x{width}x{channels} is too large")

    # Native byte order, rows back to back: the layout the module reads.
    result = np.array(array, dtype=array.dtype.newbyteorder("="), order="C", copy=True)
    if itemsize == 2:
        pixels = np.empty_like(result)
        _to_host(result.reshape(-1), pixels.reshape(-1))
    else:
        pixels = result
    if (pixels.nbytes != total or not pixels.flags.c_contiguous or not pixels.flags.writeable
            or not pixels.flags.aligned or not pixels.dtype.isnative or not pixels.ctypes.data):
        raise ValueError("the array could not be laid out for the module")  # not expected
    text = _param_text(acceptance, notch_radius, protection)
    image = _Image(width=width, height=height, format=fmt,
                   pixels=pixels.ctypes.data_as(ctypes.c_void_p))

    global _refusing
    with _lock:
        if _refusing:
            raise QuellixError(_refused_message(), _BAD_REQUEST)
        lib = _load()
        _choose_threads(lib, threads)
        status, written = (_auto.run_auto if auto else _run)(lib, image, text)
        if status == _BAD_REQUEST:
            _refusing = True
    if status == _BAD_REQUEST:
        raise QuellixError(_refused_message(), status)
    if status == _NO_MEMORY:
        raise QuellixError("not enough memory for the run", status)
    if status != _OK:
        raise QuellixError(f"the run did not finish (status {status})", status)
    if not auto and not _params_taken(written, acceptance, notch_radius, protection):
        raise QuellixError("the module did not take the parameters it was given")
    if itemsize == 2:
        _from_host(pixels.reshape(-1), result.reshape(-1))
    return result


from ._analysis import analyse  # noqa: E402  (it uses the helpers above)
from . import _auto  # noqa: E402
from ._auto import suggest_parameters  # noqa: E402

__all__.append("analyse")
__all__.append("suggest_parameters")
