"""What would work instead of a failed call, as the ``orvex`` tool says it.

The facts come from two places only: the catalogue (``_generated``, made from
orvex-io-catalog.h) and the card's description (``Card.info()``). ``hint()`` returns one
sentence, or None where neither has anything to add.
"""
from __future__ import annotations

from . import _generated
from .info import device_path

_FAMILIES = (("AI_", "analog input", "analogInput"), ("AO_", "analog output", "analogOutput"),
             ("DI_", "digital input", "digitalInput"), ("DO_", "digital output", "digitalOutput"),
             ("EDO_", "digital output", "digitalOutput"), ("CTR_", "counters", None))
_CODES = {name: value for name, (value, _) in _generated.STATUS.items()}


def _family(call):
    if call.startswith("DIO_INT") or call.startswith("DIO_Set"):
        return "interrupts", None
    if call.startswith("DIO_"):
        return "configurable ports", None
    for prefix, family, key in _FAMILIES:
        if call.startswith(prefix):
            return family, key
    return None, None


def _range_text(entry):
    if "name" not in entry:
        return f"range {entry['code']}"
    if entry["low"] < 0:
        return f"{entry['name']} (-{-entry['low']:g} .. +{entry['high']:g} V)"
    return f"{entry['name']} (0 .. {entry['high']:g} V)"


def hint(call: str, status: int, card_type: str, board: int, info: dict | None) -> str | None:
    """The hint for ``status`` from ``call`` on the card ``card_type`` ("CARD_K780_1") at
    ``board``, whose description is ``info`` (None when unknown)."""
    if status == _CODES["ERR_DRIVER_OPEN"]:
        return f"the device {device_path(_generated.CARD_TYPES[card_type], board)} could not be " \
               f"opened: no {card_type} answers at board {board}"
    if info is None:
        return None
    family, key = _family(call)
    if family is None:
        return None
    caps = info.get(key) if key else None
    counters = info["counters"]
    if status == _CODES["ERR_NOT_SUPPORTED"]:
        if caps is not None and not caps["supported"]:
            return f"{card_type} has no {family}"
        if family == "counters" and counters["count"] == 0:
            return f"{card_type} has no counters"
        if family == "interrupts" and not info["interrupts"]:
            return f"{card_type} has no interrupt sources"
        return None
    if status == _CODES["ERR_BAD_CHANNEL"]:
        if not caps or not caps.get("count"):
            return None
        count = caps["count"]
        if key in ("digitalInput", "digitalOutput"):
            return f"{card_type} has {count} {family} ports (0..{count - 1}), " \
                   f"lines 0..{caps['bits'] - 1}"
        return f"{card_type} has {count} {family} channels (0..{count - 1})"
    if status == _CODES["ERR_BAD_RANGE"]:
        ranges = info.get("analogInput", {}).get("ranges") or []
        if not ranges:
            return None
        return f"{card_type} {family} ranges: " + ", ".join(_range_text(r) for r in ranges)
    if status == _CODES["ERR_BAD_RATE"]:
        rate = info.get("maxRate")
        if rate is None:
            return None
        return f"{card_type}: at most {rate:.0f} samples/s (all channels together), and above 0"
    if status == _CODES["ERR_COUNT_TOO_LARGE"]:
        if caps is not None and caps["supported"] and not caps["continuous"]:
            return f"{card_type} has no continuous {family}"
        if key == "analogInput" and caps and caps.get("bufferBytes"):
            samples = caps["bufferBytes"] // max(1, caps["bytes"])
            return f"the driver buffer holds {samples} samples; use Card.stream() for more"
        return None
    if status == _CODES["ERR_BAD_COUNTER"]:
        if counters["count"] == 0:
            return f"{card_type} has no counters"
        first = counters["first"]
        return f"{card_type} has counters {first}..{first + counters['count'] - 1}"
    return None
