"""What a card's driver reports about it: the describe reply, fetched and decoded.

The library keeps the driver's 296-byte describe reply to itself, so the binding asks for it on
its own: the simulated library answers ``SIM_DescribeCard`` (configuration changes included);
with ORVEX-IO.dll on Windows the binding sends the driver the describe request itself, before the
library registers the card (which opens the device for itself alone). The offsets of the reply
are generated from the library's own layout (``_generated.INFO_*``), and the description reads
as ``orvex info --json`` prints it.
"""
from __future__ import annotations

import ctypes
import struct
import sys

from . import _generated
from .errors import OrvexError

_TYPE_NAMES = {value: name for name, value in _generated.CARD_TYPES.items()}
_RANGE_NAMES = {value: name for name, value in _generated.RANGES.items()}
_CAPS = _generated.CAPS

# The families as the tool's JSON names them, with the unit of their count.
FAMILIES = (("aiCaps", "analogInput"), ("aoCaps", "analogOutput"),
            ("diCaps", "digitalInput"), ("doCaps", "digitalOutput"))


def device_path(card_type: int, board: int) -> str:
    """The device path the library opens for a card: \\\\.\\<device name>W<board in hex>."""
    name = _generated.CARD_FACTS[_TYPE_NAMES[int(card_type)]][0]
    return f"\\\\.\\{name}W{int(board):x}"


def _number(reply, offset, width, signed):
    return int.from_bytes(reply[offset:offset + width], "little", signed=signed)


def _name(reply, offset):
    raw = bytes(reply[offset:offset + _generated.INFO_NAME_WIDTH - 1])  # always NUL-ended
    return raw.split(b"\0", 1)[0].decode("latin-1")


def _fields(reply, fields, base=0):
    out = {}
    for name, offset, width, signed in fields:
        if width == _generated.INFO_NAME_WIDTH:
            out[name] = _name(reply, base + offset)
        else:
            out[name] = _number(reply, base + offset, width, signed)
    return out


def decode_reply(reply: bytes) -> dict:
    """The describe reply's fields by their names in the layout (families under their caps
    names, the range table as a list of its first ``rangeCount`` entries, at most 20)."""
    if len(reply) != _generated.INFO_SIZE:
        raise ValueError(f"a describe reply is {_generated.INFO_SIZE} bytes, not {len(reply)}")
    out = _fields(reply, _generated.INFO_FIELDS)
    for caps, base in _generated.INFO_FAMILIES:
        out[caps] = _fields(reply, _generated.INFO_CAPS_FIELDS, base)
    entries = min(out["rangeCount"], _generated.INFO_RANGE_SLOTS)
    out["rangeTable"] = [
        _fields(reply, _generated.INFO_RANGE_FIELDS,
                _generated.INFO_RANGE_BASE + _generated.INFO_RANGE_SIZE * i)
        for i in range(entries)]
    return out


def _family(caps, type_name, analog_input):
    flags = caps["flags"]
    family = {"supported": bool(flags & _CAPS["CAP_SUPPORTED"])}
    if not family["supported"]:
        return family
    bits = caps["sampleBits"]
    family["count"] = caps["channelCount"]
    family["bits"] = bits
    wide = analog_input and type_name in _generated.WIDE_AI_CARDS
    family["bytes"] = 4 if wide else (bits + 7) // 8
    if analog_input:
        family["lists"] = bool(flags & _CAPS["CAP_LIST"])
    family["continuous"] = bool(flags & _CAPS["CAP_CONTINUOUS"])
    if family["continuous"]:
        # The H560 drivers count their buffer in units of 256 bytes.
        unit = 256 if type_name in ("CARD_H560A", "CARD_H560B") else 1
        family["bufferBytes"] = caps["bufferSize"] * unit
    family["event"] = caps["eventName"]
    return family


def describe(reply: bytes, card_type: int, board: int, handle: int | None = None) -> dict:
    """The description of a card from its describe reply, with the keys and meanings of
    ``orvex info --json`` (the handle only when the card is registered)."""
    fields = decode_reply(reply)
    type_name = _TYPE_NAMES[int(card_type)]
    _, max_rate, first_counter = _generated.CARD_FACTS[type_name]
    out = {"type": type_name, "board": int(board)}
    if handle is not None:
        out["handle"] = int(handle)
    out["baseClockKHz"] = fields["baseClock"]
    if max_rate is not None:
        out["maxRate"] = max_rate
    for caps, key in FAMILIES:
        out[key] = _family(fields[caps], type_name, caps == "aiCaps")
        if caps == "aiCaps" and out[key]["supported"]:
            ranges = []
            for entry in fields["rangeTable"]:
                item = {"code": entry["code"], "setting": entry["setting"]}
                name = _RANGE_NAMES.get(entry["code"])
                if name is not None:
                    low, high = _generated.RANGE_LIMITS[name]
                    item.update(name=name, low=low, high=high)
                ranges.append(item)
            out[key]["ranges"] = ranges
    out["counters"] = {"count": fields["counterCount"], "first": first_counter}
    out["interrupts"] = ({"INT1": fields["int1EventName"], "INT2": fields["int2EventName"]}
                         if fields["hasIntEvents"] else {})
    if fields["hasAuxEvent"]:
        out["auxEvent"] = fields["auxEventName"]
    return out


# ---- fetching the reply ----

GENERIC_READ, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL = 0x80000000, 0x40000000, 3, 0x80
INVALID_HANDLE_VALUE = ctypes.c_void_p(-1).value


def _kernel32():
    """kernel32 with the three calls declared (Windows only)."""
    from ctypes import wintypes

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.CreateFileA.restype = wintypes.HANDLE
    kernel32.CreateFileA.argtypes = [wintypes.LPCSTR, wintypes.DWORD, wintypes.DWORD,
                                     ctypes.c_void_p, wintypes.DWORD, wintypes.DWORD,
                                     wintypes.HANDLE]
    kernel32.DeviceIoControl.restype = wintypes.BOOL
    kernel32.DeviceIoControl.argtypes = [wintypes.HANDLE, wintypes.DWORD, ctypes.c_void_p,
                                         wintypes.DWORD, ctypes.c_void_p, wintypes.DWORD,
                                         ctypes.POINTER(wintypes.DWORD), ctypes.c_void_p]
    kernel32.CloseHandle.restype = wintypes.BOOL
    kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
    return kernel32


def _status_of(block):
    return struct.unpack_from("<h", bytes(block[:2]))[0]


def driver_reply(card_type: int, board: int, kernel32=None) -> bytes:
    """The describe reply, asked of the card's driver as the library asks it at registration:
    the device opened for reading and writing, unshared; the describe request with a zeroed
    block in and out; the device closed. Raises OrvexError as Register_Card would fail."""
    kernel32 = kernel32 or _kernel32()
    path = device_path(card_type, board).encode("ascii")
    device = kernel32.CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, None, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, None)
    if device is None or device == INVALID_HANDLE_VALUE or device == 0:
        raise OrvexError(_generated.STATUS["ERR_DRIVER_OPEN"][0], "CreateFileA",
                         hint=f"the device {device_path(card_type, board)} could not be opened")
    try:
        block = (ctypes.c_uint8 * _generated.INFO_SIZE)()
        returned = ctypes.c_ulong(0)
        done = kernel32.DeviceIoControl(device, _generated.DESCRIBE_CODE, block, len(block),
                                        block, len(block), ctypes.byref(returned), None)
    finally:
        kernel32.CloseHandle(device)
    if not done:
        status = _status_of(block)
        raise OrvexError(status if status < 0 else _generated.STATUS["ERR_DRIVER_OPEN"][0],
                         "DeviceIoControl")
    return bytes(block)


def simulated_reply(library, card_type: int, board: int) -> bytes:
    """The describe reply from the simulated library's SIM_DescribeCard."""
    block = (ctypes.c_uint8 * _generated.INFO_SIZE)()
    status = library.SIM_DescribeCard(int(card_type), int(board), block, len(block))
    if status != 0:
        raise OrvexError(status, "SIM_DescribeCard")
    return bytes(block)


def sim_describe(library):
    """The loaded library's SIM_DescribeCard, declared, or None (ORVEX-IO.dll has none)."""
    try:
        function = library.SIM_DescribeCard
    except AttributeError:
        return None
    restype, params = _generated.SIM_CALLS["SIM_DescribeCard"]
    function.restype = restype
    function.argtypes = [ctype for ctype, _ in params]
    return function


def fetch_reply(library, card_type: int, board: int, kernel32=None,
                windows: bool = sys.platform == "win32") -> bytes:
    """The describe reply of a card not yet registered, from wherever it can be had."""
    if sim_describe(library) is not None:
        return simulated_reply(library, card_type, board)
    if windows or kernel32 is not None:
        return driver_reply(card_type, board, kernel32)
    raise OSError("this library cannot describe a card: load the simulated library "
                  "(ORVEXIO_LIBRARY) or ORVEX-IO.dll on Windows")


def cards(library=None, kernel32=None, windows: bool = sys.platform == "win32") -> list[dict]:
    """The cards present, as ``orvex cards --json`` lists them: ``path``, ``type`` (its
    CARD_ name) and ``board`` of every device that answers at boards 0..15. The variants of a
    type share a device path, listed once under the first type. On the simulated library
    these are the cards of its configuration, asked without registering them; with
    ORVEX-IO.dll, the devices that open."""
    from . import _native

    library = library or _native.load()
    simulated = sim_describe(library) is not None
    if not simulated and not windows and kernel32 is None:
        raise OSError("this library cannot list cards: load the simulated library "
                      "(ORVEXIO_LIBRARY) or ORVEX-IO.dll on Windows")
    if not simulated:
        kernel32 = kernel32 or _kernel32()
    found, seen = [], set()
    for name, value in _generated.CARD_TYPES.items():
        if value == 0:
            continue
        for board in range(16):
            path = device_path(value, board)
            if path in seen:
                continue
            if simulated:
                block = (ctypes.c_uint8 * _generated.INFO_SIZE)()
                if library.SIM_DescribeCard(value, board, block, len(block)) != 0:
                    continue
            else:
                device = kernel32.CreateFileA(path.encode("ascii"), GENERIC_READ | GENERIC_WRITE,
                                              0, None, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, None)
                if device in (None, 0, INVALID_HANDLE_VALUE):
                    continue
                kernel32.CloseHandle(device)
            seen.add(path)
            found.append({"path": path, "type": name, "board": board})
    return found
