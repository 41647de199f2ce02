"""HDF5 files of samples, in the layout of the orvex tool (docs/hdf5.md), through h5py.

The raw codes go into the dataset ``codes`` shaped (scans, channels), chunked and compressed
with shuffle and deflate; the facts into attributes, typed, and whole as the tool's sidecar
JSON in the attribute ``sidecar``, so that ``orvex plot`` and ``orvex convert`` read the file.
h5py is optional: only writing a file needs it.
"""
from __future__ import annotations

import json
import math

import numpy as np

from . import sidecar as _sidecar
from ._generated import VERSION as _version
from .constants import Range

# The layout's names.
CODES = "codes"
SIDECAR = "sidecar"
TIME_START, TIME_STEP, TIME_UNIT = "timeStart", "timeStep", "timeUnit"

# As the tool's: chunks of about 256 Ki samples, deflate's fastest level.
CHUNK_SAMPLES = 1 << 18
DEFLATE_LEVEL = 1

def _h5py():
    try:
        import h5py
    except ImportError as error:
        raise ImportError("writing HDF5 files needs h5py, which is not installed (on Debian: "
                          "apt install python3-h5py)") from error
    return h5py


def _form(conversion):
    """A conversion of the sidecar as (mask, signed, shift, offset, factor), or None."""
    if conversion is None:
        return None
    return tuple(conversion[key] for key in ("mask", "signed", "shift", "offset", "factor"))


class Writer:
    """One file: codes appended a block of whole scans at a time, the facts at close()."""

    def __init__(self, path, card, channels, ranges, rate):
        h5py = _h5py()
        self.path = str(path)
        self._card = card
        self.channels, self.ranges = list(channels), [int(r) for r in ranges]
        self.rate = float(rate)
        # The rate the card's timer really runs at, from its base clock.
        self.card_rate = _sidecar.timer_rate(card.info()["baseClockKHz"], self.rate)
        self.started = _sidecar.utc_now()
        self._conversions = {}
        for r in self.ranges:
            if r not in self._conversions:
                self._conversions[r] = _sidecar.conversion(card.scale, r)
        self.forms = [_form(self._conversions[r]) for r in self.ranges]
        self.range_names = [f"RANGE_{Range(r).name}" if r in Range._value2member_map_ else str(r)
                            for r in self.ranges]
        self.sample_bytes = card.ai_sample_dtype.itemsize
        all_signed = all(f is not None and f[1] for f in self.forms)
        self.dtype = np.dtype("<i4" if self.sample_bytes == 4 else "<i2" if all_signed else "<u2")
        width = len(self.channels)
        self._file = h5py.File(self.path, "w")
        self._codes = self._file.create_dataset(
            CODES, shape=(0, width), maxshape=(None, width), dtype=self.dtype,
            chunks=(max(1, CHUNK_SAMPLES // width), width), shuffle=True, compression="gzip",
            compression_opts=DEFLATE_LEVEL)
        self.scans = 0

    def append(self, codes):
        """Appends raw codes shaped (scans, channels), as the card delivered them."""
        block = np.ascontiguousarray(codes).view(self.dtype).reshape(-1, len(self.channels))
        self._codes.resize(self.scans + len(block), axis=0)
        self._codes[self.scans:] = block
        self.scans += len(block)

    def _sidecar(self, samples, interrupted, data_lost):
        """The tool's sidecar JSON of the file."""
        return json.dumps(_sidecar.facts(
            card=f"CARD_{self._card.type.name}", board=self._card.board,
            entries=list(zip(self.channels, self.ranges)), conversions=self._conversions,
            requested_rate=self.rate, card_rate=self.card_rate, sample_bytes=self.sample_bytes,
            started=self.started, tool=f"orvexio {_version}", file_format="hdf5",
            layout="raw samples in the dataset codes, one row per scan, one column per channel",
            samples=samples, interrupted=interrupted, data_lost=data_lost), indent=2)

    def close(self, interrupted=False, data_lost=""):
        """Writes the facts and closes the file (idempotent)."""
        if self._file is None:
            return
        samples = self.scans * len(self.channels)
        attrs = self._file.attrs
        per_channel = self.card_rate / len(self.channels)
        attrs[SIDECAR] = self._sidecar(samples, interrupted, data_lost)
        attrs["card"] = f"CARD_{self._card.type.name}"
        attrs["board"] = np.int64(self._card.board)
        attrs["tool"] = f"orvexio {_version}"
        attrs["libraryVersion"] = _version
        attrs["rateRequested"] = self.rate
        attrs["rateCard"] = self.card_rate
        attrs["ratePerChannel"] = per_channel
        attrs["started"] = self.started
        attrs["sampleBytes"] = np.int64(self.sample_bytes)
        attrs["samples"] = np.int64(samples)
        attrs["interrupted"] = bool(interrupted)
        attrs["dataLost"] = data_lost
        attrs["unit"] = "V"
        attrs["toVolts"] = _sidecar.VOLT_FORMULA
        stored_signed = self.dtype == np.dtype("<i2")
        nan = math.nan
        forms = [f if f is not None else (0, False, 0, 0, nan) for f in self.forms]
        linear = [f is not None and self.sample_bytes == 2 and f[0] == 0xFFFF and f[2] == 0
                  and f[1] == stored_signed for f in self.forms]
        attrs["channel"] = np.array(self.channels, dtype=np.uint16)
        attrs["rangeCode"] = np.array(self.ranges, dtype=np.uint16)
        attrs["rangeName"] = np.array(self.range_names, dtype=_h5py().string_dtype())
        attrs["linear"] = np.array(linear, dtype=bool)
        attrs["voltsPerCode"] = np.array([f[4] if ok else nan for f, ok in zip(forms, linear)])
        attrs["voltsOffset"] = np.array(
            [f[4] * f[3] if ok else nan for f, ok in zip(forms, linear)])
        attrs["codeMask"] = np.array([f[0] for f in forms], dtype=np.uint32)
        attrs["codeSigned"] = np.array([f[1] for f in forms], dtype=bool)
        attrs["codeShift"] = np.array([f[2] for f in forms], dtype=np.int32)
        attrs["codeOffset"] = np.array([f[3] for f in forms], dtype=np.int32)
        attrs["codeFactor"] = np.array([f[4] for f in forms], dtype=np.float64)
        axis = self._codes.attrs
        axis[TIME_START] = 0.0
        axis[TIME_STEP] = 1.0 / per_channel
        axis[TIME_UNIT] = "s"
        self._file.close()
        self._file = None
