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
CardType.__doc__ = "Card types (``CARD_`` constants of orvex-io.h)."
Range = enum.IntEnum("Range", _strip("RANGE_", _generated.RANGES), module=__name__)
Range.__doc__ = "Analog-input range codes (``RANGE_`` constants), full scale in the name."
Cap = enum.IntFlag("Cap", _strip("CAP_", _generated.CAPS), module=__name__)
Cap.__doc__ = "Capability bits of a function family (``CAP_`` constants)."
Status = enum.IntEnum(
    "Status", {name: value for name, (value, _) in _generated.STATUS.items()}, module=__name__
)
Status.__doc__ = "The library's status codes (``NO_ERROR`` and the ``ERR_`` constants)."

# Each range's span in volts, (low, high), from the catalogue (orvex-io-catalog.h).
RANGE_LIMITS = {Range[name[len("RANGE_"):]]: span for name, span in _generated.RANGE_LIMITS.items()}

# Card types whose analog-input samples are 32-bit words (the conversion call reads them so);
# every other card delivers 16-bit samples.
WIDE_AI_CARDS = frozenset(CardType[name[len("CARD_"):]] for name in _generated.WIDE_AI_CARDS)

# syncMode of the continuous starts.
MODE_SYNC = _generated.MODES["MODE_SYNC"]
MODE_ASYNC = _generated.MODES["MODE_ASYNC"]
