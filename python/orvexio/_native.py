"""Loading the library and declaring its exported calls.

On Windows the library is ``ORVEX-IO.dll``, loaded with ``ctypes.WinDLL`` because every export
is ``__stdcall``; elsewhere the development build's shared library is loaded with
``ctypes.CDLL``. ``ORVEXIO_LIBRARY`` names another file or name to load, for example the
simulated library. The declarations come from ``_generated`` (made from the header), so a call
is declared exactly once and cannot drift from ``orvex-io.h``.

Python 3.8 and later do not search ``PATH`` or the current folder for a DLL, so on Windows the
library is loaded by its full path, the first of: ``ORVEXIO_LIBRARY``, the DLL inside this
package (the wheel carries it), the ``bin`` folder of the installed product (the folder its
installer records in the registry), then every ``PATH`` entry. Only a DLL built for the
process's pointer size is taken (read from its file header): a 64-bit Python needs the 64-bit
``ORVEX-IO.dll``, a 32-bit one the 32-bit DLL.
"""
import ctypes
import os
import struct
import sys
import threading

from . import _generated

IS_WINDOWS = sys.platform == "win32"

# The notification callback: no arguments, no result, the library's calling convention.
CALLBACK = ctypes.WINFUNCTYPE(None) if IS_WINDOWS else ctypes.CFUNCTYPE(None)

DLL_NAME = "ORVEX-IO.dll"
_DEFAULT_NAMES = (
    (DLL_NAME,) if IS_WINDOWS else ("libORVEX-IO.so.1", "libORVEX-IO.so")
)

# The installer's key (HKLM or HKCU; a 32-bit view on 64-bit Windows): its default value is the
# folder the product was installed in, with the DLLs in its bin folder.
REGISTRY_KEY = r"Software\ORVEX-IO project\ORVEX-IO"

# The machine field of a PE file header, by pointer size.
_MACHINES = {32: 0x014C, 64: 0x8664}
_MACHINE_NAMES = {0x014C: "32-bit", 0x8664: "64-bit", 0xAA64: "ARM64"}


def dll_machine(path):
    """The machine field of the PE header of ``path`` (0x14C x86, 0x8664 x64), or None."""
    try:
        with open(path, "rb") as file:
            head = file.read(64)
            if len(head) < 64 or head[:2] != b"MZ":
                return None
            file.seek(struct.unpack_from("<I", head, 0x3C)[0])
            signature = file.read(6)
    except OSError:
        return None
    if len(signature) < 6 or signature[:4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", signature, 4)[0]


def _registry_folders():
    """The folders the installer recorded (its bin folder), from both registry hives."""
    try:
        import winreg
    except ImportError:
        return []
    folders = []
    for hive in (winreg.HKEY_LOCAL_MACHINE, winreg.HKEY_CURRENT_USER):
        for view in (winreg.KEY_WOW64_32KEY, winreg.KEY_WOW64_64KEY):
            try:
                with winreg.OpenKey(hive, REGISTRY_KEY, 0, winreg.KEY_READ | view) as key:
                    folder = winreg.QueryValue(key, None)
            except OSError:
                continue
            if folder:
                folders.append(os.path.join(folder, "bin"))
    return folders


def find_windows_library(*, environment, package_folder, registry_folders, pointer_bits,
                         machine_of=dll_machine, exists=os.path.isfile):
    """The full path of the DLL to load on Windows, and where it was found.

    Every platform fact is an argument, so the search can be tested anywhere. Raises OSError
    with one sentence when no DLL of the process's pointer size is found.
    """
    chosen = environment.get("ORVEXIO_LIBRARY")
    if chosen:
        return chosen, "ORVEXIO_LIBRARY"
    places = [(package_folder, "the orvexio package")]
    places += [(folder, "the installed ORVEX-IO") for folder in registry_folders]
    places += [(entry, "PATH") for entry in environment.get("PATH", "").split(os.pathsep) if entry]
    wanted = _MACHINES[pointer_bits]
    others = []
    for folder, where in places:
        candidate = os.path.join(folder, DLL_NAME)
        if not exists(candidate):
            continue
        machine = machine_of(candidate)
        if machine == wanted:
            return candidate, where
        others.append((candidate, machine))
    if others:
        found = ", ".join(f"{path} ({_MACHINE_NAMES.get(m, 'not a Windows DLL')})"
                          for path, m in others)
        raise OSError(f"a {pointer_bits}-bit Python needs the {pointer_bits}-bit {DLL_NAME}; "
                      f"found only {found}")
    raise OSError(f"{DLL_NAME} was not found: install ORVEX-IO, install the orvexio wheel that "
                  f"carries it, or set ORVEXIO_LIBRARY to its full path")


def _declare(lib):
    for name, (restype, params) in _generated.CALLS.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = [CALLBACK if ctype == "CALLBACK" else ctype for ctype, _ in params]
    return lib


def _windows_candidates():
    path, _ = find_windows_library(
        environment=os.environ, package_folder=os.path.dirname(os.path.abspath(__file__)),
        registry_folders=_registry_folders(), pointer_bits=struct.calcsize("P") * 8)
    folder = os.path.dirname(path)
    if folder and hasattr(os, "add_dll_directory"):
        # The DLL's own folder also serves the DLLs it needs (the simulated library's).
        _dll_directories.append(os.add_dll_directory(os.path.abspath(folder)))
    return (path,)


_dll_directories = []  # kept open: closing one removes the folder from the search again
_lock = threading.Lock()
_library = None


def load(path: "str | None" = None) -> ctypes.CDLL:
    """Loads the library (once per process unless ``path`` is given) and returns it.

    ``path`` or ``ORVEXIO_LIBRARY`` may be a file path or a name for the system's search.
    """
    global _library
    with _lock:
        if path is None and _library is not None:
            return _library
        loader = ctypes.WinDLL if IS_WINDOWS else ctypes.CDLL
        chosen = path or os.environ.get("ORVEXIO_LIBRARY")
        if chosen and IS_WINDOWS and os.path.basename(chosen) == chosen:
            # A bare name (ORVEX-IO-sim.dll, say) is first looked for inside the package.
            inside = os.path.join(os.path.dirname(os.path.abspath(__file__)), chosen)
            candidates = (inside if os.path.isfile(inside) else chosen,)
        elif chosen:
            candidates = (chosen,)
        else:
            candidates = _windows_candidates() if IS_WINDOWS else _DEFAULT_NAMES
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
