"""The sidecar ``FILE.json`` beside a file of samples the library wrote, as the tool writes it.

It says what the file holds (card, channels, ranges, rates, start, sample width) and how raw
codes become volts, so that ``orvex plot`` and ``orvex convert`` (or any script) read the file
without the card. The keys and their meanings are the tool's; this module is the binding's one
home for them.
"""
from __future__ import annotations

import datetime
import json
import math
import os
import stat

from . import _generated
from .constants import RANGE_LIMITS, Range

VERSION = 1
VOLT_FORMULA = ("code = ((signed ? int16(raw & 0xFFFF) : raw & mask) >> shift) + offset; "
                "volts = code * factor")
TEXT_LAYOUT = "decimal raw samples, one scan per line"
RATE_UNIT = "samples/s; requested and card: all channels together"


def utc_now() -> str:
    """Now, as the sidecar's ``started``: "2026-12-24T01:30:00.123Z"."""
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + f"{now.microsecond // 1000:03d}Z"


def timer_rate(base_clock_khz: int, rate: float) -> float:
    """The rate the card's timer really runs at for ``rate``: its base clock divided by the whole
    divisor the library sets (the requested rate when the clock is unknown)."""
    clock = base_clock_khz * 1000.0
    if clock <= 0:
        return rate
    return clock / max(1, math.trunc(clock / rate))


def _volts(form, raw):
    mask, signed, shift, offset, factor = form
    if signed:
        value = raw & 0xFFFF
        value -= 0x10000 if value & 0x8000 else 0
    else:
        value = raw & mask
    return ((value >> shift) + offset) * factor


def conversion(scale, range_code: int) -> dict | None:
    """The conversion of ``range_code`` as ``{mask, signed, shift, offset, factor}``, found by
    asking ``scale(range, raw)`` (the library's AI_VScale) about the probes; None when no form
    of the library's cards gives the same volts for them all."""
    seen = [scale(range_code, raw) for raw in _generated.VOLT_PROBES]
    for mask, signed, shift, offset, code_one in _generated.VOLT_FORMS:
        factor = scale(range_code, code_one)
        form = (mask, signed, shift, offset, factor)
        if all(_volts(form, raw) == volts for raw, volts in zip(_generated.VOLT_PROBES, seen)):
            return {"mask": mask, "signed": signed, "shift": shift, "offset": offset,
                    "factor": factor}
    return None


def _range_json(code):
    described = {"code": code}
    try:
        member = Range(code)
    except ValueError:
        return described
    low, high = RANGE_LIMITS[member]
    described.update(name="RANGE_" + member.name, low=low, high=high)
    return described


def count_samples(path) -> int:
    """The samples of a text file: its words."""
    with open(path, "rb") as file:
        return sum(len(line.split()) for line in file)


def facts(*, card: str, board: int, entries, conversions: dict, requested_rate: float,
          card_rate: float, sample_bytes: int, started: str, tool: str, file_format: str,
          layout: str, samples: int, interrupted: bool = False, data_lost: str = "") -> dict:
    """The sidecar's content for a file of scans of ``entries`` ((channel, range code) in file
    order), ``conversions`` by range code; ``data_lost`` says what was lost, if anything."""
    described = {
        "orvexSampleFile": VERSION,
        "tool": tool,
        "format": file_format,
        "card": card,
        "board": board,
        "input": "analog",
        "channels": [channel for channel, _ in entries],
        "rate": {"requested": requested_rate, "card": card_rate,
                 "perChannel": card_rate / len(entries), "unit": RATE_UNIT},
        "started": started,
        "sampleBytes": sample_bytes,
        "samples": samples,
        "interrupted": bool(interrupted),
    }
    if data_lost:
        described["dataLost"] = data_lost
    described.update(layout=layout, toVolts=VOLT_FORMULA,
                     entries=[{"channel": channel, "range": _range_json(code),
                               "toVolts": conversions[code]} for channel, code in entries])
    return described


def write_text_sidecar(path, *, card: str, board: int, entries, conversions: dict,
                       requested_rate: float, card_rate: float, sample_bytes: int, started: str,
                       tool: str) -> bool:
    """Writes ``path``.json for the library's text file ``path`` of scans of ``entries``
    ((channel, range code) in file order), ``conversions`` by range code. Nothing beside a
    device, a pipe or anything but a regular file (False then)."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return False
    except OSError:
        return False
    sidecar = facts(card=card, board=board, entries=entries, conversions=conversions,
                    requested_rate=requested_rate, card_rate=card_rate,
                    sample_bytes=sample_bytes, started=started, tool=tool, file_format="text",
                    layout=TEXT_LAYOUT, samples=count_samples(path))
    with open(os.fspath(path) + ".json", "w", encoding="utf-8") as file:
        json.dump(sidecar, file, indent=2)
        file.write("\n")
    return True
