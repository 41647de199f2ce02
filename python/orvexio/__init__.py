"""orvexio: the ORVEX-IO data-acquisition library from Python.

>>> import orvexio
>>> with orvexio.Card("K780_1") as card:
...     print(card.read(2, "BI_2V5"))

The library is ``ORVEX-IO.dll`` on Windows (or the development build's shared library);
``ORVEXIO_LIBRARY`` chooses another, for example the simulated library. Every failing call
raises ``OrvexError`` with the status code, its name and its sentence.
"""
from . import _generated
from ._native import load
from .card import Acquisition, Card, Stream
from .constants import RANGE_LIMITS, Cap, CardType, Range, Status
from .errors import DataLostError, OrvexError, status_message, status_name
from .info import cards

__version__ = _generated.VERSION

__all__ = [
    "Acquisition", "Card", "Cap", "CardType", "DataLostError", "OrvexError", "RANGE_LIMITS",
    "Range", "Status", "Stream", "cards", "load", "status_message", "status_name",
    "__version__",
]
