"""A registered card and what it can do, in volts and numpy arrays.

The layer is thin on purpose: each method is one or a few exported calls, checked for their
status. Samples travel in numpy arrays whose memory the library fills directly, and conversion
to volts is the library's own ``AI_ContVScale`` over the whole array, so no Python code runs
per sample.
"""
import ctypes
import sys
import threading
import time
import traceback
from ctypes import POINTER, byref, c_double, c_int16, c_uint8, c_uint16, c_uint32, c_void_p

import numpy as np

from . import _native
from .constants import MODE_ASYNC, MODE_SYNC, WIDE_AI_CARDS, CardType, Range
from .errors import OrvexError, check

# The longest block one AI_ContVScale call converts (its count is a signed 32-bit value).
_SCALE_CHUNK = 1 << 30


def _named(enum, prefix, what, name):
    """The member of `enum` called `name`, in any case, with or without the header's prefix."""
    key = name.upper()
    key = key[len(prefix):] if key.startswith(prefix) else key
    try:
        return enum[key]
    except KeyError:
        raise ValueError(f"unknown {what} {name!r}") from None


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

    def __init__(self, card_type, board=0, *, library=None):
        self._lib = library or _native.load()
        self.type = _card_type(card_type)
        self.board = int(board)
        result = self._lib.Register_Card(self.type, self.board)
        if result < 0:
            raise OrvexError(result, "Register_Card")
        self.handle = result
        self._open = True
        self._callbacks = {}  # interrupt source -> ctypes callback object (kept alive)
        self.callback_errors = []  # exceptions raised by interrupt callables
        self._errors_lock = threading.Lock()
        self._acquisition = None  # the asynchronous acquisition that owns a buffer
        self._di_width = None  # bytes per digital-input sample set by configure_digital_input

    # ---- lifetime ----

    def close(self):
        """Releases the card (idempotent). Stops its notification threads."""
        if self._open:
            self._open = False
            status = self._lib.Release_Card(self.handle)
            self._callbacks.clear()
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
                self._lib.Release_Card(self.handle)
        except Exception:  # interpreter shutdown: nothing sensible to report to
            pass

    def __repr__(self):
        state = f"handle {self.handle}" if self._open else "released"
        return f"<Card {self.type.name} board {self.board}, {state}>"

    def _call(self, name, *args):
        check(getattr(self._lib, name)(self.handle, *args), name)

    @property
    def ai_sample_dtype(self):
        """numpy dtype of this card's raw analog-input samples."""
        return np.dtype(np.uint32 if self.type in WIDE_AI_CARDS else np.uint16)

    # ---- analog input: single values ----

    def read(self, channel, range):
        """One analog-input sample of ``channel`` in ``range``, in volts."""
        volts = c_double()
        self._call("AI_VReadChannel", channel, _range(range), byref(volts))
        return volts.value

    def read_raw(self, channel, range):
        """One analog-input sample as the card's raw code."""
        value = c_uint16()
        self._call("AI_ReadChannel", channel, _range(range), byref(value))
        return value.value

    def scale(self, range, raw):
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

    def memory_samples(self):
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

    def acquire(self, channels, ranges, *, scans=None, count=None, rate, raw=False, scan=False):
        """A synchronous acquisition, returned as an array shaped (scans, channels).

        ``channels`` is one channel or a list (``scan=True``: channels 0 .. the last one,
        as ``AI_ContScanChannels``); ``ranges`` one range for all or one per channel. Give
        ``scans`` (per channel) or ``count`` (samples of all channels together, a whole
        number of scans). The array holds volts (float64), or the raw codes with ``raw=True``.
        """
        channels, ranges = _channel_list(channels, ranges, scan)
        count = _sample_count(len(channels), scans, count)
        buffer = np.zeros(count, dtype=self.ai_sample_dtype)
        self._start_ai(channels, ranges, _data(buffer), count, rate, MODE_SYNC, scan)
        shaped = buffer.reshape(-1, len(channels))
        return shaped if raw else self._volts(shaped, ranges)

    def start(self, channels, ranges, *, scans=None, count=None, rate, scan=False):
        """Starts an asynchronous acquisition; returns an Acquisition to check and clear."""
        channels, ranges = _channel_list(channels, ranges, scan)
        count = _sample_count(len(channels), scans, count)
        buffer = np.zeros(count, dtype=self.ai_sample_dtype)
        self._start_ai(channels, ranges, _data(buffer), count, rate, MODE_ASYNC, scan)
        # The library delivers into the buffer at the clear: it must outlive the operation.
        self._acquisition = Acquisition(self, buffer, channels, ranges)
        return self._acquisition

    def acquire_to_file(self, path, channels, ranges, *, scans=None, count=None, rate,
                        append=False, scan=False):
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

    def stream(self, channels, ranges, *, half=None, rate, halves=None, raw=False, scan=False):
        """Double-buffered acquisition as an iterator of halves (see Stream)."""
        return Stream(self, channels, ranges, half=half, rate=rate, halves=halves, raw=raw,
                      scan=scan)

    # ---- digital input and output ----

    def read_port(self, port):
        value = c_uint32()
        self._call("DI_ReadPort", port, byref(value))
        return value.value

    def read_line(self, port, line):
        state = c_uint16()
        self._call("DI_ReadLine", port, line, byref(state))
        return state.value

    def write_port(self, port, value):
        self._call("DO_WritePort", port, value)

    def write_line(self, port, line, state):
        self._call("DO_WriteLine", port, line, state)

    def read_output_port(self, port):
        value = c_uint32()
        self._call("DO_ReadPort", port, byref(value))
        return value.value

    def read_output_line(self, port, line):
        state = c_uint16()
        self._call("DO_ReadLine", port, line, byref(state))
        return state.value

    def configure_digital_input(self, port_width, setting=0, selector=0, option_a=0,
                                option_b=0, flag_a=0, flag_b=0):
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

    def read_port_samples(self, port, count, *, rate, width=None):
        """A synchronous continuous read of ``count`` samples of a DMA input port.

        ``width`` is the sample width in bytes: by default the port width of the last
        ``configure_digital_input`` on CARD_H560A/B, else 4 (32-bit ports).
        """
        width = width or self._di_width or 4
        dtype = {1: np.uint8, 2: np.uint16, 4: np.uint32}[width]
        buffer = np.zeros(count, dtype=dtype)
        self._call("DI_ContReadPort", port, _data(buffer), count, rate, MODE_SYNC)
        return buffer

    def read_port_to_file(self, port, path, count, *, rate, append=False):
        """A synchronous continuous read into the raw data file ``path``."""
        self._call("DI_ContReadPortToFile", port, _file_name(path), 1 if append else 0, count,
                   rate, MODE_SYNC)

    def write_port_samples(self, port, samples, *, rate, repeat=0):
        """A synchronous continuous output of ``samples`` (a numpy array of port values)."""
        samples = np.ascontiguousarray(samples)
        self._call("DO_ContWritePort", port, _data(samples), samples.size, repeat, rate,
                   MODE_SYNC)

    def port_direction(self, port, direction):
        """Sets the direction of a digital I/O port (1 or 2, as the card's driver defines)."""
        self._call("DIO_PortConfig", port, direction)

    # ---- analog output ----

    def write_volts(self, channel, volts):
        """Writes a voltage, converted to the card's code by the library."""
        self._call("AO_VWriteChannel", channel, float(volts))

    def write_code(self, channel, code):
        self._call("AO_WriteChannel", channel, code)

    def volts_to_code(self, channel, volts):
        code = c_int16()
        self._call("AO_VScale", channel, float(volts), byref(code))
        return code.value

    # ---- counters ----

    def counter_setup(self, counter, mode, count, option=0):
        self._call("CTR_Setup", counter, mode, count, option)

    def counter_reset(self, counter, state=0):
        self._call("CTR_Reset", counter, state)

    def counter_read(self, counter):
        value = c_uint32()
        self._call("CTR_Read", counter, byref(value))
        return value.value

    # ---- interrupts ----

    def on_interrupt(self, source, callable, mode=0):
        """Calls ``callable()`` on a library thread for every signal of INT1 or INT2.

        The callback object stays referenced until ``interrupt_off`` or ``close``. An
        exception raised by ``callable`` is kept in ``callback_errors`` and printed to
        stderr; later signals are still delivered.
        """
        name = _interrupt_call(source)

        def trampoline():
            try:
                callable()
            except BaseException as error:  # never let it unwind into the library's thread
                with self._errors_lock:
                    self.callback_errors.append(error)
                print(f"orvexio: interrupt INT{source} callback raised:", file=sys.stderr)
                traceback.print_exception(type(error), error, error.__traceback__)

        callback = _native.CALLBACK(trampoline)
        self._call(name, mode, None, 0, callback)
        self._callbacks[source] = callback

    def interrupt_off(self, source):
        """Switches INT1 or INT2 off; its callback is no longer called."""
        self._call(_interrupt_call(source), -1, None, 0, _native.CALLBACK())
        self._callbacks.pop(source, None)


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

    def check(self):
        """(stopped, samples so far) as the driver reports them."""
        stopped, progress = c_uint8(), c_uint32()
        self._card._call("AI_AsyncCheck", byref(stopped), byref(progress))
        return bool(stopped.value), progress.value

    def wait(self, poll=0.001, timeout=None):
        """Polls until the driver reports the acquisition stopped."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self.check()[0]:
            if deadline is not None and time.monotonic() > deadline:
                raise TimeoutError("the acquisition has not stopped")
            time.sleep(poll)

    def clear(self, raw=False):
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

    Back-pressure: ``late`` counts the halves that were not taken in time, from the elapsed
    time and the sample rate (a half is late when the driver must already have refilled it
    before it was taken); it is never silently dropped: every late half is counted, and
    ``taken`` counts the halves delivered.
    """

    def __init__(self, card, channels, ranges, *, half, rate, halves, raw, scan):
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
        self.taken = 0
        self.late = 0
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
        self._started = time.monotonic()

    def __iter__(self):
        return self

    def __next__(self):
        if not self._running or (self.halves is not None and self.taken >= self.halves):
            self.close()
            raise StopIteration
        ready, stopped = c_uint8(), c_uint8()
        while True:
            self._card._call("AI_AsyncDblBufferHalfReady", byref(ready), byref(stopped))
            if ready.value:
                break
            if stopped.value:
                self.close()
                raise StopIteration
            time.sleep(0)  # let other threads run; the driver fills on its own clock
        self._card._call("AI_AsyncDblBufferTransfer", _data(self._buffer))
        self.taken += 1
        # A half takes half/rate seconds to fill; by now `due` halves must have been filled.
        due = int((time.monotonic() - self._started) * self.rate / self.half)
        if due > self.taken + 1:
            self.late = max(self.late, due - self.taken - 1)
        shaped = self._buffer.reshape(-1, len(self.channels))
        return shaped.copy() if self.raw else self._card._volts(shaped, self.ranges)

    def close(self):
        """Stops the acquisition (idempotent) and switches double buffering off."""
        if self._running:
            self._running = False
            count = c_uint32()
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
