"""What a registered card can do, as the server needs it to make its attributes.

The description is the card driver's own (``Card.info()``, as the tool's ``info`` prints it):
the server holds no list of card types. Limits in volts come from the library's conversions,
not from range names, so a card that reads beyond its nominal range shows its true span; the
analog outputs' limits are ``Card.output_limits()``.
"""
from ctypes import byref, c_double

import orvexio


def ai_limits(card, range_code):
    """(low, high) volts of the conversion rule of ``range_code``: the extremes of the codes."""
    top = 0xFFFFFFFF if card.ai_sample_dtype.itemsize == 4 else 0xFFFF
    half = (top + 1) // 2
    volts = [card.scale(range_code, code) for code in (0, half - 1, half, top)]
    return min(volts), max(volts)


def read_volts(lib, handle, channel, range_code):
    volts = c_double()
    orvexio.errors.check(lib.AI_VReadChannel(handle, channel, range_code, byref(volts)),
                         "AI_VReadChannel")
    return volts.value
