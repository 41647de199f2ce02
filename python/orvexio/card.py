"""A registered card and what it can do, in volts and numpy arrays.

The layer is thin on purpose: each method is one or a few exported calls, checked for their
status. Samples travel in numpy arrays whose memory the library fills directly, and conversion
to volts is the library's own ``AI_ContVScale`` over the whole array, so no Python code runs
per sample.
"""
from __future__ import annotations

import collections
import copy
import difflib
import math
import sys
import threading
import time
import traceback
from typing import TYPE_CHECKING
from ctypes import POINTER, byref, c_double, c_int16, c_uint8, c_uint16, c_uint32, c_void_p

import numpy as np

from . import _native
from . import info as _info
from .constants import MODE_ASYNC, MODE_SYNC, WIDE_AI_CARDS, CardType, Range, Status
from .errors import DataLostError, OrvexError, check
from .hints import hint as _hint

if TYPE_CHECKING:  # the annotations' names (annotations are not evaluated at run time)
    import os
    from typing import Callable, Sequence, Union

    CardTypeLike = Union[CardType, int, str]  # a member, its value, or "K780_1"/"CARD_K780_1"
    RangeLike = Union[Range, int, str]
    Channels = Union[int, Sequence[int]]  # one channel or a list
    Ranges = Union[RangeLike, Sequence[RangeLike]]  # one range for all, or one per channel
    PathLike = Union[str, os.PathLike]

# The longest block one AI_ContVScale call converts (its count is a signed 32-bit value).
_SCALE_CHUNK = 1 << 30

# How many exceptions of interrupt callables a card keeps (the latest) and prints.
CALLBACK_ERRORS_KEPT = 8

# The library's thread rules: calls of one card and one direction come one after another;
# different directions of one card may run at once. Each card holds one lock per direction.
_DIRECTIONS = ("ai", "ao", "di", "do", "ctr", "int")
_PREFIX_DIRECTION = {"AI": "ai", "AO": "ao", "DI": "di", "DO": "do", "EDO": "do", "CTR": "ctr"}


# Registrations and releases share the library's table of slots: one at a time in the process.
_REGISTRY_LOCK = threading.RLock()


def _directions_of(name):
    if name.startswith("DIO_INT") or name == "DIO_SetDualInterrupt":
        return ("int",)
    if name == "DIO_PortConfig":  # a port's direction concerns its input and its output
        return ("di", "do")
    return (_PREFIX_DIRECTION[name.split("_", 1)[0]],)


def _named(enum, prefix, what, name):
    """The member of `enum` called `name`, in any case, with or without the header's prefix."""
    key = name.upper()
    key = key[len(prefix):] if key.startswith(prefix) else key
    try:
        return enum[key]
    except KeyError:
        guess = difflib.get_close_matches(key, enum.__members__, n=1)
        hint = f"; did you mean {guess[0]!r}?" if guess else ""
        raise ValueError(f"unknown {what} {name!r}{hint}") from None


def _card_type(value):
    if isinstance(value, str):
        return _named(CardType, "CARD_", "card type", value)
    return CardType(value)


def _range(value):
    return _named(Range, "RANGE_", "range", value) if isinstance(value, str) else int(value)


def _u16_array(values):
    values = [int(v) for v in values]
    return (c_uint16 * len(values))(*values)


def _data(array):
    return c_void_p(array.ctypes.data)


def _doubles(array):
    return array.ctypes.data_as(POINTER(c_double))


class Card:
    """A card registered for as long as the object is open.

    >>> with Card("K780_1") as card:
    ...     volts = card.read(0, "BI_5V")

    ``card_type`` is a CardType, its value, or its name ("K780_1" or "CARD_K780_1").
    Registration failures raise OrvexError; leaving the ``with`` block (also through an
    exception) or ``close()`` releases the card.
    """

    def __init__(self, card_type: CardTypeLike, board: int = 0, *, library=None) -> None:
        self._lib = library or _native.load()
        self.type = _card_type(card_type)
        self.board = int(board)
        self._reply = None  # the driver's describe reply, once fetched
        self._described = None  # and decoded
        if _native.IS_WINDOWS and _info.sim_describe(self._lib) is None:
            # ORVEX-IO.dll opens the device for itself alone: the driver is asked first.
            try:
                self._reply = _info.driver_reply(self.type, self.board)
            except (OrvexError, OSError):
                pass  # registration reports what is wrong
        with _REGISTRY_LOCK:
            result = self._lib.Register_Card(self.type, self.board)
        if result < 0:
            raise OrvexError(result, "Register_Card",
                             hint=_hint("Register_Card", result, "CARD_" + self.type.name,
                                        self.board, None))
        self.handle = result
        self._open = True
        self._locks = {direction: threading.RLock() for direction in _DIRECTIONS}
        self._callbacks = {}  # interrupt source -> ctypes callback object (kept alive)
        # The latest exceptions raised by interrupt callables, and how many there were.
        self._callback_errors = collections.deque(maxlen=CALLBACK_ERRORS_KEPT)
        self.callback_error_count = 0
        self._errors_lock = threading.Lock()
        self._acquisition = None  # the asynchronous acquisition that owns a buffer
        self._di_width = None  # bytes per digital-input sample set by configure_digital_input

    # ---- lifetime ----

    def close(self) -> None:
        """Releases the card (idempotent). Stops its notification threads.

        Waits for calls of other threads on this card to return; afterwards every method
        raises OrvexError (ERR_NOT_REGISTERED), whatever card the library later registers
        under the same handle.
        """
        # Interrupts first, holding only their own lock: a callback still running may call
        # other directions of this card, and switching off waits for it.
        with self._locks["int"]:
            if not self._open:
                return
            for source in list(self._callbacks):
                getattr(self._lib, _interrupt_call(source))(self.handle, -1, None, 0,
                                                            _native.CALLBACK())
        with self._all_locks(), _REGISTRY_LOCK:
            if not self._open:
                return
            self._open = False
            status = self._lib.Release_Card(self.handle)
        # Release stopped the threads and ended any acquisition: callbacks and buffers may go.
        self._callbacks.clear()
        self._acquisition = None
        check(status, "Release_Card")

    release = close

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            if getattr(self, "_open", False):
                self.close()
        except Exception:  # interpreter shutdown: nothing sensible to report to
            pass

    def __repr__(self):
        state = f"handle {self.handle}" if self._open else "released"
        return f"<Card {self.type.name} board {self.board}, {state}>"

    @property
    def callback_errors(self) -> list[BaseException]:
        """The latest exceptions of interrupt callables (at most CALLBACK_ERRORS_KEPT), oldest
        first; ``callback_error_count`` counts them all."""
        with self._errors_lock:
            return list(self._callback_errors)

    @property
    def closed(self) -> bool:
        """True once the card was released."""
        return not self._open

    class _AllLocks:
        def __init__(self, locks):
            self._locks = [locks[direction] for direction in _DIRECTIONS]

        def __enter__(self):
            for lock in self._locks:  # always in the same order
                lock.acquire()

        def __exit__(self, *exc):
            for lock in reversed(self._locks):
                lock.release()
            return False

    def _all_locks(self):
        return Card._AllLocks(self._locks)

    def _status(self, name, *args):
        """Calls `name` for this card under its direction's lock; returns the status."""
        directions = _directions_of(name)
        first = self._locks[directions[0]]
        with first:
            if len(directions) == 1:
                return self._status_open(name, args)
            with self._locks[directions[1]]:
                return self._status_open(name, args)

    def _status_open(self, name, args):
        if not self._open:
            raise OrvexError(Status.ERR_NOT_REGISTERED, name, hint="this Card was closed")
        return getattr(self._lib, name)(self.handle, *args)

    def _call(self, name, *args):
        status = self._status(name, *args)
        if status != 0:
            raise OrvexError(status, name, hint=self._hint(name, status))

    def _hint(self, name, status):
        try:
            description = self._description()
        except (OrvexError, OSError):
            description = None
        return _hint(name, status, "CARD_" + self.type.name, self.board, description)

    def _description(self):
        """The decoded description (kept: callers must not change it)."""
        if self._described is None:
            if self._reply is None:
                self._reply = _info.fetch_reply(self._lib, self.type, self.board)
            self._described = _info.describe(self._reply, self.type, self.board, self.handle)
        return self._described

    def info(self) -> dict:
        """What the card's driver reports, as ``orvex info --json`` prints it: ``type``,
        ``board``, ``handle``, ``baseClockKHz`` and ``maxRate`` (the timer's base clock and
        the catalogue's top rate, samples/s of all channels together), then per family
        (``analogInput``, ``analogOutput``, ``digitalInput``, ``digitalOutput``):
        ``supported``, ``count``, ``bits``, ``bytes`` per sample, ``lists`` (analog input),
        ``continuous``, ``bufferBytes`` and ``event``; the analog-input ``ranges`` with
        their ``code``, driver ``setting``, ``name``, ``low`` and ``high`` volts;
        ``counters`` (``count``, ``first`` number), ``interrupts`` (INT1/INT2 event names)
        and ``auxEvent``. A new dict on every call.
        """
        if not self._open:
            raise OrvexError(Status.ERR_NOT_REGISTERED, "info", hint="this Card was closed")
        return copy.deepcopy(self._description())

    @property
    def ai_sample_dtype(self) -> np.dtype:
        """numpy dtype of this card's raw analog-input samples."""
        return np.dtype(np.uint32 if self.type in WIDE_AI_CARDS else np.uint16)

    # ---- analog input: single values ----

    def read(self, channel: int, range: RangeLike) -> float:
        """One analog-input sample of ``channel`` in ``range``, in volts."""
        volts = c_double()
        self._call("AI_VReadChannel", channel, _range(range), byref(volts))
        return volts.value

    def read_raw(self, channel: int, range: RangeLike) -> int:
        """One analog-input sample as the card's raw code."""
        value = c_uint16()
        self._call("AI_ReadChannel", channel, _range(range), byref(value))
        return value.value

    def scale(self, range: RangeLike, raw: int | np.ndarray) -> float | np.ndarray:
        """Raw analog-input code(s) to volts by the card's rule for ``range``.

        An integer gives a float; an array gives a float64 array of the same shape.
        """
        range_code = _range(range)
        if np.isscalar(raw):
            volts = c_double()
            self._call("AI_VScale", range_code, int(raw), byref(volts))
            return volts.value
        raw = np.ascontiguousarray(raw, dtype=self.ai_sample_dtype)
        volts = np.empty(raw.shape, dtype=np.float64)
        self._scale_into(range_code, raw.reshape(-1), volts.reshape(-1))
        return volts

    def _scale_into(self, range_code, raw, volts):
        for start in range(0, raw.size, _SCALE_CHUNK):
            count = min(_SCALE_CHUNK, raw.size - start)
            self._call(
                "AI_ContVScale", range_code, _data(raw[start:]), _doubles(volts[start:]), count
            )

    def memory_samples(self) -> int:
        """How many analog-input samples the driver's acquisition buffer holds."""
        kilobytes = c_uint32()
        self._call("AI_InitialMemoryAllocated", byref(kilobytes))
        return kilobytes.value * 1024 // self.ai_sample_dtype.itemsize

    # ---- analog input: continuous ----

    def _start_ai(self, channels, ranges, buffer, count, rate, mode, scan=False):
        """Starts a continuous acquisition of one channel, a channel list or a scan."""
        if scan:
            self._call(
                "AI_ContScanChannels", channels[-1], ranges[0], buffer, count, rate, mode
            )
        elif len(channels) == 1:
            self._call("AI_ContReadChannel", channels[0], ranges[0], buffer, count, rate, mode)
        else:
            self._call(
                "AI_ContReadMultiChannels", len(channels), _u16_array(channels),
                _u16_array(ranges), buffer, count, rate, mode,
            )

    def _volts(self, raw, ranges):
        """Converts raw samples shaped (scans, channels) column by column range."""
        volts = np.empty(raw.shape, dtype=np.float64)
        if len(set(ranges)) == 1:
            self._scale_into(ranges[0], raw.reshape(-1), volts.reshape(-1))
            return volts
        for column, range_code in enumerate(ranges):
            source = np.ascontiguousarray(raw[:, column])
            target = np.empty(source.shape, dtype=np.float64)
            self._scale_into(range_code, source, target)
            volts[:, column] = target
        return volts

    def acquire(self, channels: Channels, ranges: Ranges, *, scans: int | None = None,
                count: int | None = None, rate: float, raw: bool = False,
                scan: bool = False, timeout: float | None = None) -> np.ndarray:
        """A synchronous acquisition, returned as an array shaped (scans, channels).

        ``channels`` is one channel or a list (``scan=True``: channels 0 .. the last one,
        as ``AI_ContScanChannels``); ``ranges`` one range for all or one per channel. Give
        ``scans`` (per channel) or ``count`` (samples of all channels together, a whole
        number of scans). The array holds volts (float64), or the raw codes with ``raw=True``.

        The acquisition runs asynchronously underneath and is waited for asleep, so that
        Ctrl-C (KeyboardInterrupt) stops it at once; past ``timeout`` (seconds, none by
        default) it is cleared and TimeoutError raised. Either way the card stays usable.
        The samples equal those of the library's synchronous call.
        """
        channels, ranges = _channel_list(channels, ranges, scan)
        count = _sample_count(len(channels), scans, count)
        buffer = np.empty(count, dtype=self.ai_sample_dtype)  # the library fills every sample
        self._acquire_waiting(channels, ranges, buffer, rate, scan, timeout)
        shaped = buffer.reshape(-1, len(channels))
        return shaped if raw else self._volts(shaped, ranges)

    def _acquire_waiting(self, channels, ranges, buffer, rate, scan, timeout):
        """An asynchronous acquisition into `buffer`, waited for until `timeout` (None: no end)."""
        began = time.monotonic()
        deadline = None if timeout is None else began + timeout
        stopped, progress, delivered = c_uint8(), c_uint32(), c_uint32()
        with self._locks["ai"]:
            finished = False
            try:
                # Started inside the try: a Ctrl-C that lands just after the start still clears.
                self._start_ai(channels, ranges, _data(buffer), buffer.size, rate, MODE_ASYNC,
                               scan)
                while True:
                    self._call("AI_AsyncCheck", byref(stopped), byref(progress))
                    if stopped.value:
                        break
                    now = time.monotonic()
                    if deadline is not None and now > deadline:
                        raise TimeoutError(f"the acquisition of {buffer.size} samples at {rate} "
                                           f"samples/s did not end within {timeout} s")
                    pause = _pause(buffer.size, progress.value, rate, now - began)
                    if pause:
                        time.sleep(pause)  # Ctrl-C ends the sleep at once
                self._call("AI_AsyncClear", byref(delivered))
                finished = True
            finally:
                if not finished:  # a timeout or Ctrl-C: stop the card, keep it usable
                    self._status("AI_AsyncClear", byref(delivered))
        if delivered.value < buffer.size:
            raise OrvexError(Status.ERR_DELIVERY_FAILED, "AI_AsyncClear",
                             hint=f"{delivered.value} of {buffer.size} samples were delivered")

    def start(self, channels: Channels, ranges: Ranges, *, scans: int | None = None,
              count: int | None = None, rate: float, scan: bool = False) -> Acquisition:
        """Starts an asynchronous acquisition; returns an Acquisition to check and clear."""
        channels, ranges = _channel_list(channels, ranges, scan)
        count = _sample_count(len(channels), scans, count)
        buffer = np.empty(count, dtype=self.ai_sample_dtype)
        self._start_ai(channels, ranges, _data(buffer), count, rate, MODE_ASYNC, scan)
        # The library delivers into the buffer at the clear: it must outlive the operation.
        self._acquisition = Acquisition(self, buffer, channels, ranges)
        return self._acquisition

    def acquire_to_file(self, path: PathLike, channels: Channels, ranges: Ranges, *,
                        scans: int | None = None, count: int | None = None, rate: float,
                        append: bool = False, scan: bool = False) -> None:
        """A synchronous acquisition written by the library into its text file ``path``."""
        channels, ranges = _channel_list(channels, ranges, scan)
        count = _sample_count(len(channels), scans, count)
        name = _file_name(path)
        flag = 1 if append else 0
        if scan:
            self._call("AI_ContScanChannelsToFile", channels[-1], ranges[0], name, flag, count,
                       rate, MODE_SYNC)
        elif len(channels) == 1:
            self._call("AI_ContReadChannelToFile", channels[0], ranges[0], name, flag, count,
                       rate, MODE_SYNC)
        else:
            self._call("AI_ContReadMultiChannelsToFile", len(channels), _u16_array(channels),
                       _u16_array(ranges), name, flag, count, rate, MODE_SYNC)

    def stream(self, channels: Channels, ranges: Ranges, *, half: int | None = None,
               rate: float, halves: int | None = None, raw: bool = False,
               scan: bool = False, on_lost: str = "raise", timeout: float | None = None,
               clock: Callable[[], float] = time.monotonic) -> Stream:
        """Double-buffered acquisition as an iterator of halves (see Stream)."""
        return Stream(self, channels, ranges, half=half, rate=rate, halves=halves, raw=raw,
                      scan=scan, on_lost=on_lost, timeout=timeout, clock=clock)

    # ---- digital input and output ----

    def read_port(self, port: int) -> int:
        """The value of digital-input ``port``."""
        value = c_uint32()
        self._call("DI_ReadPort", port, byref(value))
        return value.value

    def read_line(self, port: int, line: int) -> int:
        """The state (0 or 1) of digital-input ``line`` of ``port``."""
        state = c_uint16()
        self._call("DI_ReadLine", port, line, byref(state))
        return state.value

    def write_port(self, port: int, value: int) -> None:
        """Writes ``value`` to digital-output ``port``."""
        self._call("DO_WritePort", port, value)

    def write_line(self, port: int, line: int, state: int) -> None:
        """Sets digital-output ``line`` of ``port`` to ``state`` (0 or 1)."""
        self._call("DO_WriteLine", port, line, state)

    def read_output_port(self, port: int) -> int:
        """The value last written to digital-output ``port``, as the card reads it back."""
        value = c_uint32()
        self._call("DO_ReadPort", port, byref(value))
        return value.value

    def read_output_line(self, port: int, line: int) -> int:
        """The state of digital-output ``line`` of ``port``, as the card reads it back."""
        state = c_uint16()
        self._call("DO_ReadLine", port, line, byref(state))
        return state.value

    def configure_digital_input(self, port_width: int, setting: int = 0, selector: int = 0,
                                option_a: int = 0, option_b: int = 0, flag_a: int = 0,
                                flag_b: int = 0) -> None:
        """Digital-input configuration of CARD_H560A/CARD_H560B (port width 0, 8, 16, 32).

        On CARD_H560B ``option_b`` is the extra 8-bit value of ``DI_H560B_Config``.
        """
        if self.type == CardType.H560B:
            self._call("DI_H560B_Config", port_width, setting, selector, option_a, option_b,
                       flag_a, flag_b)
        else:
            self._call("DI_H560A_Config", port_width, setting, selector, option_a, option_b,
                       flag_a, flag_b)
        self._di_width = port_width // 8

    def read_port_samples(self, port: int, count: int, *, rate: float,
                          width: int | None = None) -> np.ndarray:
        """A synchronous continuous read of ``count`` samples of a DMA input port.

        ``width`` is the sample width in bytes: by default the port width of the last
        ``configure_digital_input`` on CARD_H560A/B, else 4 (32-bit ports).
        """
        width = width or self._di_width or 4
        dtype = {1: np.uint8, 2: np.uint16, 4: np.uint32}[width]
        buffer = np.empty(count, dtype=dtype)  # the library fills every sample
        self._call("DI_ContReadPort", port, _data(buffer), count, rate, MODE_SYNC)
        return buffer

    def read_port_to_file(self, port: int, path: PathLike, count: int, *, rate: float,
                          append: bool = False) -> None:
        """A synchronous continuous read into the raw data file ``path``."""
        self._call("DI_ContReadPortToFile", port, _file_name(path), 1 if append else 0, count,
                   rate, MODE_SYNC)

    def write_port_samples(self, port: int, samples: np.ndarray, *, rate: float,
                           repeat: int = 0) -> None:
        """A synchronous continuous output of ``samples`` (a numpy array of port values)."""
        samples = np.ascontiguousarray(samples)
        self._call("DO_ContWritePort", port, _data(samples), samples.size, repeat, rate,
                   MODE_SYNC)

    def port_direction(self, port: int, direction: int) -> None:
        """Sets the direction of a digital I/O port (1 or 2, as the card's driver defines)."""
        self._call("DIO_PortConfig", port, direction)

    # ---- analog output ----

    def write_volts(self, channel: int, volts: float) -> None:
        """Writes a voltage, converted to the card's code by the library.

        A voltage the converter cannot produce (its code would lie outside the converter's
        width, so the library would write a wrapped code) raises ValueError naming the
        limits, and nothing is written.
        """
        volts = float(volts)
        span = self._ao_span(channel, volts)
        if span is not None:
            low, high, codes = span
            raise ValueError(f"analog output {channel} of {self.type.name}: {volts:g} V is "
                             f"outside what its converter can produce ({low:.4f} .. "
                             f"{high:.4f} V, codes {codes[0]}..{codes[1]}); nothing was written")
        self._call("AO_VWriteChannel", channel, volts)

    def output_limits(self, channel: int) -> tuple[float, float] | None:
        """The voltages (low, high) analog-output ``channel`` can produce under its present
        configuration, from the library's conversion and the converter's width; None where
        the library has no conversion for it."""
        rule = self._ao_rule(channel)
        return None if rule is None else self._ao_limits(channel, rule)

    # The library converts volts by a linear rule per card (and configuration) and keeps the
    # low 16 bits of the truncated value: a code beyond the converter's width wraps around.
    # The rule is read from the library itself, AO_VScale at 0 V and 1 V (or -1 V), and the
    # code for a voltage unwrapped towards it.
    def _ao_scale(self, channel, volts):
        """AO_VScale's code for `volts`, or None when it fails or has no rule."""
        for sentinel in (-12345, 12345):
            code = c_int16(sentinel)
            if self._status("AO_VScale", channel, float(volts), byref(code)) != 0:
                return None
            if code.value != sentinel:
                return code.value
        return None

    def _ao_rule(self, channel):
        """(code at 0 V, codes per volt, (lowest, highest converter code)), or None."""
        try:
            caps = self._description()["analogOutput"]
        except (OrvexError, OSError):
            return None
        if not caps.get("supported"):
            return None
        zero = self._ao_scale(channel, 0.0)
        if zero is None:
            return None
        for step in (1.0, -1.0):
            other = self._ao_scale(channel, step)
            if other is not None:
                slope = (((other - zero) + 0x8000) % 0x10000 - 0x8000) * step
                break
        else:
            return None
        if slope == 0:
            return None
        # A converter that puts 0 V at code 0 is bipolar (sign and 2^bits - 1 steps either
        # way), one with an offset unsigned; a 16-bit one takes any signed code but -32768.
        bits = caps["bits"]
        if bits >= 16:
            codes = (-0x7FFF, 0x7FFF)
        elif zero == 0:
            codes = (1 - (1 << bits), (1 << bits) - 1)
        else:
            codes = (0, (1 << bits) - 1)
        return zero, slope, codes

    def _ao_inside(self, channel, rule, volts, refused=True):
        """Whether the code for `volts` lies in the converter; `refused` where the library
        refuses the voltage itself (its status is then the caller's answer)."""
        zero, slope, (low, high) = rule
        if not math.isfinite(volts):
            return refused
        predicted = zero + slope * volts
        if not low - 0x10000 < predicted < high + 0x10000:
            return False
        code = self._ao_scale(channel, volts)
        if code is None:
            return refused
        unwrapped = code + 0x10000 * round((predicted - code) / 0x10000)
        return low <= unwrapped <= high

    def _ao_limits(self, channel, rule):
        zero, slope, (low, high) = rule
        middle = ((low + high) / 2 - zero) / slope
        limits = []
        for end in (low, high):
            inside, outside = middle, (end - zero) / slope
            outside += (outside - middle) * 0.01 or 1.0
            for _ in range(60):
                half = (inside + outside) / 2
                if self._ao_inside(channel, rule, half, refused=False):
                    inside = half
                else:
                    outside = half
            limits.append(inside)
        return tuple(sorted(limits))

    def _ao_span(self, channel, volts):
        """None when `volts` is inside the converter (or the library decides); otherwise the
        limits in volts and the converter's codes."""
        rule = self._ao_rule(channel)
        if rule is None or self._ao_inside(channel, rule, volts):
            return None
        low, high = self._ao_limits(channel, rule)
        return low, high, rule[2]

    def write_code(self, channel: int, code: int) -> None:
        """Writes the converter code ``code`` to analog-output ``channel``."""
        self._call("AO_WriteChannel", channel, code)

    def volts_to_code(self, channel: int, volts: float) -> int:
        """The converter code the library writes for ``volts`` on analog-output ``channel``."""
        code = c_int16()
        self._call("AO_VScale", channel, float(volts), byref(code))
        return code.value

    # ---- counters ----

    def counter_setup(self, counter: int, mode: int, count: int, option: int = 0) -> None:
        """Sets ``counter`` up in ``mode`` with the initial ``count``."""
        self._call("CTR_Setup", counter, mode, count, option)

    def counter_reset(self, counter: int, state: int = 0) -> None:
        """Resets ``counter`` (``state`` as the card's driver defines it)."""
        self._call("CTR_Reset", counter, state)

    def counter_read(self, counter: int) -> int:
        """The present value of ``counter``."""
        value = c_uint32()
        self._call("CTR_Read", counter, byref(value))
        return value.value

    # ---- interrupts ----

    def on_interrupt(self, source: int, callable: Callable[[], object], mode: int = 0) -> None:
        """Calls ``callable()`` on a library thread for every signal of INT1 or INT2.

        The callback object stays referenced until ``interrupt_off`` or ``close``. An
        exception raised by ``callable`` is counted in ``callback_error_count``; the latest
        few are kept in ``callback_errors`` and the first few printed to stderr; later
        signals are still delivered.
        """
        name = _interrupt_call(source)

        def trampoline():
            try:
                callable()
            except BaseException as error:  # never let it unwind into the library's thread
                with self._errors_lock:
                    self._callback_errors.append(error)
                    self.callback_error_count += 1
                    count = self.callback_error_count
                if count <= CALLBACK_ERRORS_KEPT:
                    print(f"orvexio: interrupt INT{source} callback raised:", file=sys.stderr)
                    traceback.print_exception(type(error), error, error.__traceback__)
                if count == CALLBACK_ERRORS_KEPT:
                    print("orvexio: further callback exceptions are only counted "
                          "(Card.callback_error_count)", file=sys.stderr)

        callback = _native.CALLBACK(trampoline)
        with self._locks["int"]:
            self._call(name, mode, None, 0, callback)
            self._callbacks[source] = callback

    def interrupt_off(self, source: int) -> None:
        """Switches INT1 or INT2 off; its callback is no longer called."""
        with self._locks["int"]:
            self._call(_interrupt_call(source), -1, None, 0, _native.CALLBACK())
            self._callbacks.pop(source, None)


def _pause(count, progress, rate, waited):
    """Seconds to sleep before the next check of an acquisition of `count` samples at `rate`.

    Until the expected end, at most 20 ms (a late card is seen soon enough), at least 0.2 ms.
    The library's timer divisor makes a card less than twice as fast as asked; a card further
    ahead of our clock is a simulation on its virtual clock, which moves with each request: it
    is checked again at once, as sleeping would only slow it down.
    """
    if rate <= 0:
        return 0.02
    if progress / rate > 2 * waited:
        return 0.0
    return min(max((count - progress) / rate, 0.0002), 0.02)


def _interrupt_call(source):
    if source not in (1, 2):
        raise ValueError("interrupt source is 1 (INT1) or 2 (INT2)")
    return f"DIO_INT{source}_EventMessage"


def _file_name(path):
    return str(path).encode(sys.getfilesystemencoding())


def _channel_list(channels, ranges, scan):
    if np.isscalar(channels):
        channels = list(range(int(channels) + 1)) if scan else [int(channels)]
    channels = [int(c) for c in channels]
    if not channels:
        raise ValueError("no channels")
    if isinstance(ranges, (str, int, np.integer)):
        ranges = [_range(ranges)] * len(channels)
    else:
        ranges = [_range(r) for r in ranges]
    if len(ranges) != len(channels):
        raise ValueError(f"{len(channels)} channels but {len(ranges)} ranges")
    return channels, ranges


def _sample_count(channels, scans, count):
    if (scans is None) == (count is None):
        raise ValueError("give scans or count, not both")
    if scans is not None:
        count = int(scans) * channels
    if count <= 0 or count % channels:
        raise ValueError(f"count {count} is not a whole number of scans of {channels} channels")
    return int(count)


class Acquisition:
    """An asynchronous acquisition: ``check()`` while it runs, ``clear()`` to end it.

    The array that the library fills stays referenced here until the clear has delivered it.
    """

    def __init__(self, card, buffer, channels, ranges):
        self._card = card
        self._buffer = buffer
        self.channels = channels
        self.ranges = ranges
        self.delivered = None

    def check(self) -> tuple[bool, int]:
        """(stopped, samples so far) as the driver reports them."""
        stopped, progress = c_uint8(), c_uint32()
        self._card._call("AI_AsyncCheck", byref(stopped), byref(progress))
        return bool(stopped.value), progress.value

    def wait(self, poll: float = 0.001, timeout: float | None = None) -> None:
        """Polls until the driver reports the acquisition stopped."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self.check()[0]:
            if deadline is not None and time.monotonic() > deadline:
                raise TimeoutError("the acquisition has not stopped")
            time.sleep(poll)

    def clear(self, raw: bool = False) -> np.ndarray:
        """Stops the acquisition and returns what was delivered, shaped (scans, channels).

        Only the samples the library reports delivered are returned (whole scans).
        """
        count = c_uint32()
        self._card._call("AI_AsyncClear", byref(count))
        delivered = min(count.value, self._buffer.size)
        self.delivered = delivered
        scans = delivered // len(self.channels)
        shaped = self._buffer[: scans * len(self.channels)].reshape(-1, len(self.channels))
        if self._card._acquisition is self:
            self._card._acquisition = None
        return shaped if raw else self._card._volts(shaped, self.ranges)


class Stream:
    """A double-buffered acquisition, iterated half by half.

    Each item is an array shaped (scans, channels) of one half (volts, or raw codes with
    ``raw=True``). ``half`` is the number of samples per half (all channels together); by
    default half the driver's buffer, rounded down to whole scans. The acquisition stops when
    ``halves`` halves were taken, when the driver reports it stopped, or when the iterator is
    closed (leaving a ``with`` block or a ``for`` loop, or ``close()``).

    The counts have the meanings of the tool's ``ai stream``:

    - ``taken``: halves delivered;
    - ``lost``: halves the card overwrote before they were taken (they are missing);
    - ``late``: halves taken after the card had begun the half after next, which is written
      over the same memory (so partly overwritten while they were copied).

    Both are reckoned from the time since the start and the sample rate on ``clock`` (the
    clock that paces the card; ``time.monotonic`` by default). With ``on_lost="raise"`` (the
    default) the first lost or late half stops the stream and raises DataLostError with the
    counts; ``on_lost="count"`` only counts. ``timeout`` (seconds) bounds the wait for one
    half (TimeoutError). Waiting for a half sleeps an eighth of a half's duration between
    polls (at most 20 ms), so a waiting stream costs next to no processor time.
    """

    def __init__(self, card, channels, ranges, *, half, rate, halves, raw, scan,
                 on_lost="raise", timeout=None, clock=time.monotonic):
        if on_lost not in ("raise", "count"):
            raise ValueError('on_lost is "raise" or "count"')
        self._card = card
        self.channels, self.ranges = _channel_list(channels, ranges, scan)
        width = len(self.channels)
        if half is None:
            half = card.memory_samples() // 2 // width * width
        if half <= 0 or half % width:
            raise ValueError(f"half {half} is not a whole number of scans of {width} channels")
        self.half = int(half)
        self.rate = float(rate)
        self.halves = halves
        self.raw = raw
        self.on_lost = on_lost
        self.timeout = timeout
        self.taken = 0
        self.lost = 0
        self.late = 0
        self._clock = clock
        self._last = -1  # index of the last half taken
        self._pause = min(max(self.half / self.rate / 8, 0.0002), 0.02) if self.rate > 0 else 0.02
        self._buffer = np.empty(self.half, dtype=card.ai_sample_dtype)
        self._running = False
        self._card._call("AI_AsyncDblBufferMode", 1)
        try:
            self._card._start_ai(self.channels, self.ranges, c_void_p(None), 2 * self.half,
                                 self.rate, MODE_ASYNC, scan)
        except OrvexError:
            self._card._call("AI_AsyncDblBufferMode", 0)
            raise
        self._running = True
        self._started = clock()

    def __iter__(self) -> Stream:
        return self

    def _completed(self):
        """Halves the card has completed by now, from the clock and its position."""
        stopped, position = c_uint8(), c_uint32()
        self._card._call("AI_AsyncCheck", byref(stopped), byref(position))
        by_clock = (self._clock() - self._started) * self.rate
        return max(0, round((by_clock - min(position.value, self.half)) / self.half))

    def __next__(self) -> np.ndarray:
        if not self._running or (self.halves is not None and self.taken >= self.halves):
            self.close()
            raise StopIteration
        ready, stopped = c_uint8(), c_uint8()
        deadline = None if self.timeout is None else time.monotonic() + self.timeout
        while True:
            self._card._call("AI_AsyncDblBufferHalfReady", byref(ready), byref(stopped))
            if ready.value:
                break
            if stopped.value:
                self.close()
                raise StopIteration
            if deadline is not None and time.monotonic() > deadline:
                raise TimeoutError(f"no half of {self.half} samples within {self.timeout} s")
            time.sleep(self._pause)  # the card fills on its own clock
        lost, late = self.lost, self.late
        # The ready half is the last one the card completed; any between it and the previous
        # one taken were overwritten before anyone took them.
        index = max(self._completed(), 1) - 1
        if index > self._last + 1:
            self.lost += index - self._last - 1
        self._card._call("AI_AsyncDblBufferTransfer", _data(self._buffer))
        self.taken += 1
        self._last = max(index, self._last + 1)
        # The card writes half k + 2 over half k: a transfer that ends after that began is late.
        if self._completed() >= self._last + 2:
            self.late += 1
        if self.on_lost == "raise" and (self.lost, self.late) != (lost, late):
            self.close()
            raise DataLostError(self.taken, self.lost, self.late, self.half)
        shaped = self._buffer.reshape(-1, len(self.channels))
        return shaped.copy() if self.raw else self._card._volts(shaped, self.ranges)

    def close(self) -> None:
        """Stops the acquisition (idempotent) and switches double buffering off."""
        if self._running:
            self._running = False
            if self._card.closed:
                return  # the release ended the acquisition; the handle may be another card's
            count = c_uint32()
            with self._card._locks["ai"]:
                try:
                    self._card._call("AI_AsyncClear", byref(count))
                finally:
                    self._card._call("AI_AsyncDblBufferMode", 0)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass
