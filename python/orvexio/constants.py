"""Card types, range codes, capability bits and status codes as enumerations.

All are made from the header's own constants (through ``_generated``); the member names drop
the C prefix where it only repeats the enumeration's name: ``CardType.K780_1`` is CARD_K780_1,
``Range.BI_5V`` is RANGE_BI_5V. Status codes keep their full names (``Status.ERR_BAD_RANGE``),
the names that ``orvex-io-status.h`` and error messages use.
"""
import enum

from . import _generated


def _strip(prefix, table):
    return {name[len(prefix):]: value for name, value in table.items()}


CardType = enum.IntEnum("CardType", _strip("CARD_", _generated.CARD_TYPES), module=__name__)
CardType.__doc__ = "Card types (CARD_ constants of orvex-io.h)."
Range = enum.IntEnum("Range", _strip("RANGE_", _generated.RANGES), module=__name__)
Range.__doc__ = "Analog-input range codes (RANGE_ constants), full scale in the name."
Cap = enum.IntFlag("Cap", _strip("CAP_", _generated.CAPS), module=__name__)
Cap.__doc__ = "Capability bits of a function family (CAP_ constants)."
Status = enum.IntEnum(
    "Status", {name: value for name, (value, _) in _generated.STATUS.items()}, module=__name__
)
Status.__doc__ = "The library's status codes (NO_ERROR and the ERR_ constants)."

# Full scale of each range in volts: (low, high).
RANGE_LIMITS = {
    Range.BI_10V: (-10.0, 10.0), Range.BI_5V: (-5.0, 5.0), Range.BI_2V5: (-2.5, 2.5),
    Range.BI_1V25: (-1.25, 1.25), Range.BI_0V625: (-0.625, 0.625), Range.BI_0V5: (-0.5, 0.5),
    Range.BI_0V05: (-0.05, 0.05), Range.BI_0V005: (-0.005, 0.005), Range.BI_1V: (-1.0, 1.0),
    Range.BI_0V1: (-0.1, 0.1), Range.BI_0V01: (-0.01, 0.01), Range.UNI_10V: (0.0, 10.0),
    Range.UNI_5V: (0.0, 5.0), Range.UNI_2V5: (0.0, 2.5), Range.UNI_1V25: (0.0, 1.25),
    Range.UNI_1V: (0.0, 1.0), Range.UNI_0V1: (0.0, 0.1), Range.UNI_0V01: (0.0, 0.01),
}

# Card types whose analog-input samples are 32-bit words (the conversion call reads them so);
# every other card delivers 16-bit samples.
WIDE_AI_CARDS = frozenset({CardType.K730, CardType.K740_1, CardType.K740_2})
