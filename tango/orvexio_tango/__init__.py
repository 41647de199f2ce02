"""orvexio_tango: a Tango Controls device server (OrvexDS) for the ORVEX cards.

One device per card; attributes made from what the card reports; double-buffered halves as
events. Run it with ``orvex-tango CARD_TYPE BOARD [INSTANCE]`` or ``python -m orvexio_tango``.
"""
from .server import OrvexDS

__all__ = ["OrvexDS"]
