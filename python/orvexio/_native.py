"""Loading the library and declaring its exported calls.

On Windows the library is ``ORVEX-IO.dll``, loaded with ``ctypes.WinDLL`` because every export
is ``__stdcall``; elsewhere the development build's shared library is loaded with
``ctypes.CDLL``. ``ORVEXIO_LIBRARY`` names another file or name to load, for example the
simulated library. The declarations come from ``_generated`` (made from the header), so a call
is declared exactly once and cannot drift from ``orvex-io.h``.
"""
import ctypes
import os
import sys
import threading

from . import _generated

IS_WINDOWS = sys.platform == "win32"

# The notification callback: no arguments, no result, the library's calling convention.
CALLBACK = ctypes.WINFUNCTYPE(None) if IS_WINDOWS else ctypes.CFUNCTYPE(None)

_DEFAULT_NAMES = (
    ("ORVEX-IO.dll",) if IS_WINDOWS else ("libORVEX-IO.so.1", "libORVEX-IO.so")
)

_lock = threading.Lock()
_library = None


def _declare(lib):
    for name, (restype, params) in _generated.CALLS.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = [CALLBACK if ctype == "CALLBACK" else ctype for ctype, _ in params]
    return lib


def load(path=None):
    """Loads the library (once per process unless ``path`` is given) and returns it.

    ``path`` or ``ORVEXIO_LIBRARY`` may be a file path or a name for the system's search.
    """
    global _library
    with _lock:
        if path is None and _library is not None:
            return _library
        loader = ctypes.WinDLL if IS_WINDOWS else ctypes.CDLL
        chosen = path or os.environ.get("ORVEXIO_LIBRARY")
        candidates = (chosen,) if chosen else _DEFAULT_NAMES
        errors = []
        for candidate in candidates:
            try:
                lib = _declare(loader(candidate))
            except OSError as error:
                errors.append(f"{candidate}: {error}")
                continue
            if path is None:
                _library = lib
            return lib
        raise OSError(
            "cannot load the ORVEX-IO library (set ORVEXIO_LIBRARY to its path): "
            + "; ".join(errors)
        )
