"""What a registered card can do, as the server needs it to make its attributes.

The description is the card driver's own (as the tool's ``info`` decodes it): the server holds
no list of card types. Limits in volts come from the library's conversions, not from range
names, so a card that reads beyond its nominal range shows its true span.
"""
import json
import os
import shutil
import subprocess
from ctypes import byref, c_double, c_int16

import orvexio

# AO_VScale leaves the caller's variable alone when the card has no conversion rule.
_NO_CODE = -12345


def _tool():
    tool = os.environ.get("ORVEX_TOOL") or shutil.which("orvex")
    if not tool:
        raise RuntimeError("the orvex tool is not found (put it on PATH or set ORVEX_TOOL)")
    return tool


def _simulated():
    return "-sim" in os.path.basename(os.environ.get("ORVEXIO_LIBRARY", ""))


def tool_description(card_type, board):
    """The card's description as JSON from ``orvex info --json`` (before the server registers
    the card: a real driver may refuse a second open)."""
    args = [_tool()] + (["--simulated"] if _simulated() else [])
    args += ["info", "--card", card_type, "--board", str(board), "--json"]
    result = subprocess.run(args, capture_output=True, text=True, timeout=30, check=False)
    if result.returncode != 0:
        return None, (result.stderr.strip() or result.stdout.strip())
    return json.loads(result.stdout), None


def ai_limits(card, range_code):
    """(low, high) volts of the conversion rule of ``range_code``: the extremes of the codes."""
    top = 0xFFFFFFFF if card.ai_sample_dtype.itemsize == 4 else 0xFFFF
    half = (top + 1) // 2
    volts = [card.scale(range_code, code) for code in (0, half - 1, half, top)]
    return min(volts), max(volts)


def ao_code(lib, handle, channel, volts):
    code = c_int16(_NO_CODE)
    status = lib.AO_VScale(handle, channel, float(volts), byref(code))
    return status, code.value


def ao_limits(lib, handle, channel, bits):
    """(low, high) volts whose codes the output's converter can produce, or None.

    Codes span the output's ``bits``: a converter that puts 0 V at code 0 is bipolar (codes up to
    2^bits - 1 either way), one with an offset is unsigned (0 .. 2^bits - 1); 16-bit outputs take
    any signed 16-bit code but -32768. The library's conversion is linear and wraps to 16 bits,
    so each limit is found by bisection near its estimate.
    """
    status0, c0 = ao_code(lib, handle, channel, 0.0)
    status1, c1 = ao_code(lib, handle, channel, 1.0)
    if status0 or status1 or c0 == _NO_CODE or c1 == c0:
        return None
    if bits >= 16:
        lowest, highest = -32767, 32767
    elif c0 == 0:
        lowest, highest = -((1 << bits) - 1), (1 << bits) - 1
    else:
        lowest, highest = 0, (1 << bits) - 1
    slope = float(c1 - c0)

    def fits(v):
        status, code = ao_code(lib, handle, channel, v)
        return status == 0 and lowest <= code <= highest

    def edge(target, outward):
        estimate = (target - c0) / slope
        inside, outside = 0.0, estimate + outward * 2.0 / abs(slope)
        if not fits(inside):
            return None
        for _ in range(60):
            middle = (inside + outside) / 2
            if fits(middle):
                inside = middle
            else:
                outside = middle
        return inside

    up = 1.0 if slope > 0 else -1.0
    a, b = edge(lowest, -up), edge(highest, up)
    if a is None or b is None:
        return None
    return min(a, b), max(a, b)


def read_volts(lib, handle, channel, range_code):
    volts = c_double()
    orvexio.errors.check(lib.AI_VReadChannel(handle, channel, range_code, byref(volts)),
                         "AI_VReadChannel")
    return volts.value
