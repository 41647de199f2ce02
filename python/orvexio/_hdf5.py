"""HDF5 files of samples, in the layout of the orvex tool (docs/hdf5.md), through h5py.

The raw codes go into the dataset ``codes`` shaped (scans, channels), chunked and compressed
with shuffle and deflate; the facts into attributes, typed, and whole as the tool's sidecar
JSON in the attribute ``sidecar``, so that ``orvex plot`` and ``orvex convert`` read the file.
h5py is optional: only writing a file needs it.
"""
from __future__ import annotations

import datetime
import json
import math

import numpy as np

from ._generated import VERSION as _version
from .constants import Range

# The layout's names.
CODES = "codes"
SIDECAR = "sidecar"
TIME_START, TIME_STEP, TIME_UNIT = "timeStart", "timeStep", "timeUnit"

# As the tool's: chunks of about 256 Ki samples, deflate's fastest level.
CHUNK_SAMPLES = 1 << 18
DEFLATE_LEVEL = 1

VOLT_FORMULA = ("code = ((signed ? int16(raw & 0xFFFF) : raw & mask) >> shift) + offset; "
                "volts = code * factor")

# The forms of conversion the library's cards use, each with the raw value whose code is 1,
# and raw values that tell them apart (the tool probes the library the same way).
_FORMS = (
    ((0xFFFF, True, 4, 0), 0x0010), ((0xFFFF, True, 0, 0), 0x0001),
    ((0xFFFF, False, 4, -2048), 0x8010), ((0xFFFF, False, 4, 0), 0x0010),
    ((0x0FFF, False, 0, -2048), 0x0801), ((0x0FFF, False, 0, 0), 0x0001),
    ((0xFFFF, True, 0, 32768), 0x8001), ((0xFFFF, False, 0, 0), 0x0001),
)
_PROBES = (0x0000, 0x0001, 0x0010, 0x0801, 0x0FFF, 0x1000, 0x1234, 0x7FF0, 0x8000, 0x8010,
           0xABCD, 0xFFF0, 0xFFFF)


def _h5py():
    try:
        import h5py
    except ImportError as error:
        raise ImportError("writing HDF5 files needs h5py, which is not installed (on Debian: "
                          "apt install python3-h5py)") from error
    return h5py


def _volts(form, raw):
    mask, signed, shift, offset, factor = form
    value = (raw & 0xFFFF) - 0x10000 * ((raw & 0x8000) != 0) if signed else raw & mask
    return ((value >> shift) + offset) * factor


def conversion(card, range_code):
    """(mask, signed, shift, offset, factor) of the library's conversion of a range, or None."""
    seen = [card.scale(range_code, raw) for raw in _PROBES]
    for (mask, signed, shift, offset), code_one in _FORMS:
        form = (mask, signed, shift, offset, card.scale(range_code, code_one))
        if all(_volts(form, raw) == volts for raw, volts in zip(_PROBES, seen)):
            return form
    return None


def _utc_now():
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + f"{now.microsecond // 1000:03d}Z"


class Writer:
    """One file: codes appended a block of whole scans at a time, the facts at close()."""

    def __init__(self, path, card, channels, ranges, rate):
        h5py = _h5py()
        self.path = str(path)
        self._card = card
        self.channels, self.ranges = list(channels), [int(r) for r in ranges]
        self.rate = float(rate)
        self.started = _utc_now()
        forms = {}
        for r in self.ranges:
            if r not in forms:
                forms[r] = conversion(card, r)
        self.forms = [forms[r] for r in self.ranges]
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
        entries = []
        for channel, r, name, form in zip(self.channels, self.ranges, self.range_names,
                                          self.forms):
            entry = {"channel": channel, "range": {"code": r, "name": name}}
            entry["toVolts"] = None if form is None else dict(
                zip(("mask", "signed", "shift", "offset", "factor"), form))
            entries.append(entry)
        facts = {
            "orvexSampleFile": 1, "tool": f"orvexio {_version}", "format": "hdf5",
            "card": f"CARD_{self._card.type.name}", "board": self._card.board,
            "input": "analog", "channels": self.channels,
            "rate": {"requested": self.rate, "card": self.rate,
                     "perChannel": self.rate / len(self.channels),
                     "unit": "samples/s; requested and card: all channels together"},
            "started": self.started, "sampleBytes": self.sample_bytes, "samples": samples,
            "interrupted": bool(interrupted),
        }
        if data_lost:
            facts["dataLost"] = data_lost
        facts["layout"] = ("raw samples in the dataset codes, one row per scan, one column per "
                           "channel")
        facts["toVolts"] = VOLT_FORMULA
        facts["entries"] = entries
        return json.dumps(facts, indent=2)

    def close(self, interrupted=False, data_lost=""):
        """Writes the facts and closes the file (idempotent)."""
        if self._file is None:
            return
        samples = self.scans * len(self.channels)
        attrs = self._file.attrs
        per_channel = self.rate / len(self.channels)
        attrs[SIDECAR] = self._sidecar(samples, interrupted, data_lost)
        attrs["card"] = f"CARD_{self._card.type.name}"
        attrs["board"] = np.int64(self._card.board)
        attrs["tool"] = f"orvexio {_version}"
        attrs["libraryVersion"] = _version
        # The binding sees no timer of the card: the rate asked stands for the card's.
        attrs["rateRequested"] = self.rate
        attrs["rateCard"] = self.rate
        attrs["ratePerChannel"] = per_channel
        attrs["started"] = self.started
        attrs["sampleBytes"] = np.int64(self.sample_bytes)
        attrs["samples"] = np.int64(samples)
        attrs["interrupted"] = bool(interrupted)
        attrs["dataLost"] = data_lost
        attrs["unit"] = "V"
        attrs["toVolts"] = VOLT_FORMULA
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
