"""OrvexDS: one Tango device per ORVEX card.

The device registers its card in ``init_device`` and releases it in ``delete_device`` (Init,
server exit, SIGINT/SIGTERM). Its attributes are made from the card's description: every
analog-input channel (volts and code), analog output (volts, refused outside the converter),
digital port and line, counter and interrupt source the card reports. Double-buffered halves go
out as change and data-ready events of the ``Half`` (volts) or ``HalfRaw`` image, scans x
channels; a stream thread takes them and counts late and lost halves.
"""
import atexit
import queue
import sys
import threading
import time
from ctypes import byref, c_uint8, c_uint32, c_void_p

import numpy as np
import tango
from tango import AttrWriteType, DevState
from tango.server import Device, attribute, command, device_property

import orvexio
from orvexio.card import MODE_ASYNC

from . import describe

# Defaults for a device whose properties do not say (the command line's card in --nodb mode).
DEFAULTS = {}
# Every card a device of this process holds, released at exit whatever happens to the devices.
_OPEN = set()
_OPEN_LOCK = threading.Lock()

POLL_MS = 3000  # scalar attributes: polling period unless PollingPeriod says otherwise
ARCHIVE_MS = "10000"  # archive event at least this often while polled


def _release_all():
    with _OPEN_LOCK:
        cards = list(_OPEN)
        _OPEN.clear()
    for card in cards:
        try:
            card.close()
            print(f"OrvexDS: released CARD_{card.type.name} board {card.board}", file=sys.stderr,
                  flush=True)
        except Exception:  # noqa: BLE001 - exit path: nothing left to tell
            pass


atexit.register(_release_all)


def throw(error, origin=None):
    """Raises DevFailed for an OrvexError: reason = status name, description = call, code,
    sentence and the tool's hint where the binding gives one."""
    if isinstance(error, orvexio.OrvexError):
        hint = getattr(error, "hint", None)
        desc = str(error)
        if hint and hint not in desc:
            desc += f"; {hint}"
        tango.Except.throw_exception(error.name, desc, origin or error.call or "OrvexDS")
    tango.Except.throw_exception(type(error).__name__, str(error), origin or "OrvexDS")


def parse_channels(text):
    """"0-3,6" -> [0, 1, 2, 3, 6]."""
    channels = []
    for part in str(text).replace(" ", "").split(","):
        if not part:
            continue
        if "-" in part:
            first, last = part.split("-", 1)
            channels.extend(range(int(first), int(last) + 1))
        else:
            channels.append(int(part))
    return channels


class OrvexDS(Device):
    """One ORVEX data-acquisition card."""

    CardType = device_property(dtype=str, default_value="", doc="card type, e.g. K780_1")
    Board = device_property(dtype=int, default_value=-1, doc="board number")
    Channels = device_property(dtype=str, default_value="0", doc="stream channels, e.g. 0-3")
    Range = device_property(dtype=str, default_value="", doc="range (default: the card's first)")
    Rate = device_property(dtype=float, default_value=0.0, doc="stream rate (default: 1000/s)")
    HalfSize = device_property(dtype=int, default_value=0,
                               doc="samples per half, all channels (default: half the buffer)")
    PollingPeriod = device_property(dtype=int, default_value=POLL_MS,
                                    doc="ms for the scalar attributes; 0: not polled")

    # ---- lifetime ----

    def init_device(self):
        super().init_device()
        self.card = None
        self.lock = threading.RLock()  # the library: one call per card at a time
        self.stream_thread = None
        self.stop_flag = threading.Event()
        self.events = queue.Queue()
        self.event_thread = None
        self.int_counts = {}
        self.int_times = {}
        self.ao_values = {}
        self.ctr_setup = {}
        self.reset_counts()
        self.stream_raw = False
        self.stream_channels = self.Channels
        self.stream_rate = self.Rate or 1000.0
        self.stream_half = self.HalfSize
        card_type = self.CardType or DEFAULTS.get("card_type", "")
        board = self.Board if self.Board >= 0 else DEFAULTS.get("board", 0)
        self.set_state(DevState.INIT)
        try:
            self.open(card_type, board)
        except Exception as error:  # noqa: BLE001 - any failure leaves a FAULT device
            self.set_state(DevState.FAULT)
            self.set_status(f"{card_type} board {board}: {error}")
            print(f"OrvexDS: {self.get_name()}: {error}", file=sys.stderr, flush=True)
            return
        self.set_state(DevState.ON)
        self.set_status(f"{self.card.type.name} board {board}: ready")

    def delete_device(self):
        self.stop_stream()
        thread = getattr(self, "stream_thread", None)
        if thread is not None:
            thread.join(timeout=5)  # it must have cleared the card before the card goes
        if self.event_thread is not None:
            # Not joined: a push of the thread may be waiting for this device's monitor, which
            # the caller (Init, server exit) holds. The thread ends at the None.
            self.events.put(None)
            self.event_thread = None
        card, self.card = getattr(self, "card", None), None
        if card is not None:
            with _OPEN_LOCK:
                _OPEN.discard(card)
            with self.lock:
                try:
                    card.close()
                except orvexio.OrvexError:
                    pass
            print(f"OrvexDS: released CARD_{card.type.name} board {card.board}", file=sys.stderr,
                  flush=True)

    def open(self, card_type, board):
        if not card_type:
            raise ValueError("no card type: set the CardType property")
        # A bad name fails here, before anything is registered.
        canonical = orvexio.card._card_type(card_type)
        self.card = orvexio.Card(canonical, board)
        with _OPEN_LOCK:
            _OPEN.add(self.card)
        self.lib = self.card._lib
        self.info = self.card.info()
        self.event_thread = threading.Thread(target=self.push_events, daemon=True,
                                             name=f"events {self.get_name()}")
        self.event_thread.start()
        self.make_attributes()

    # ---- dynamic attributes ----

    def add(self, name, dtype, read, write=None, unit=None, fmt=None, limits=None,
            description=None, polled=True, change=False):
        kind = AttrWriteType.READ_WRITE if write else AttrWriteType.READ
        attr = tango.Attr(name, dtype, kind)
        props = tango.UserDefaultAttrProp()
        if unit:
            props.set_unit(unit)
        if fmt:
            props.set_format(fmt)
        if limits:
            props.set_min_value(repr(limits[0]))
            props.set_max_value(repr(limits[1]))
        if description:
            props.set_description(description)
        if polled and self.PollingPeriod > 0:
            props.set_archive_period(ARCHIVE_MS)
            if dtype == tango.DevDouble:
                props.set_archive_abs_change("1e-3")
                props.set_abs_change("1e-3")
            else:
                props.set_archive_abs_change("1")
                props.set_abs_change("1")
        attr.set_default_properties(props)
        if change:
            attr.set_change_event(True, False)
            attr.set_archive_event(True, False)
        self.add_attribute(attr, r_meth=read, w_meth=write)
        if polled and self.PollingPeriod > 0:
            self.polled.append(name)

    def make_attributes(self):
        self.polled = []
        info = self.info
        ai = info["analogInput"]
        self.ai_channels = 0
        self.range = 0
        if ai.get("supported"):
            self.ai_channels = ai["count"]
            codes = [r["code"] for r in ai["ranges"]]
            wanted = self.Range
            self.range = orvexio.card._range(wanted) if wanted else codes[0]
            self.limits = describe.ai_limits(self.card, self.range)
            range_name = orvexio.Range(self.range).name
            for channel in range(self.ai_channels):
                self.add(f"AI{channel}", tango.DevDouble, self.read_ai, unit="V", fmt="%.6f",
                         limits=self.limits,
                         description=f"analog input {channel}, RANGE_{range_name}")
                self.add(f"AI{channel}_Raw", tango.DevLong64, self.read_ai_raw,
                         description=f"analog input {channel}, code")
            dtype = tango.DevULong if self.card.ai_sample_dtype.itemsize == 4 else tango.DevUShort
            max_scans = max(1, ai["bufferBytes"] // max(1, ai["bytes"]) // 2)
            for name, kind in (("Half", tango.DevDouble), ("HalfRaw", dtype)):
                attr = tango.ImageAttr(name, kind, AttrWriteType.READ, self.ai_channels,
                                       max_scans)
                attr.set_change_event(True, False)
                attr.set_data_ready_event(True)
                self.add_attribute(attr, r_meth=self.read_half)
        self.ao_limits = {}
        ao = info["analogOutput"]
        if ao.get("supported"):
            for channel in range(ao["count"]):
                limits = self.card.output_limits(channel)
                if limits is None:
                    continue
                self.ao_limits[channel] = limits
                self.ao_values[channel] = 0.0
                # The limits go in the description, not min/max_value: Tango's own check of
                # those would refuse a value without saying the limits.
                self.add(f"AO{channel}", tango.DevDouble, self.read_ao, self.write_ao,
                         unit="V", fmt="%.4f",
                         description=f"analog output {channel}, {limits[0]:.4f} .. "
                         f"{limits[1]:.4f} V")
        for family, prefix, write in (("digitalInput", "DI", None),
                                      ("digitalOutput", "DO", True)):
            fam = info[family]
            if not fam.get("supported"):
                continue
            for port in range(fam["count"]):
                self.add(f"{prefix}{port}", tango.DevULong, self.read_port,
                         self.write_port if write else None, fmt="0x%X",
                         description=f"{family} port {port}")
                for line in range(fam["bits"]):
                    self.add(f"{prefix}{port}_Line{line}", tango.DevBoolean, self.read_line,
                             self.write_line if write else None, polled=False)
        ctr = info["counters"]
        for counter in range(ctr["first"], ctr["first"] + ctr["count"]):
            self.ctr_setup[counter] = [0, 0]
            self.add(f"Ctr{counter}", tango.DevULong, self.read_ctr,
                     description=f"counter {counter}")
            self.add(f"Ctr{counter}_Mode", tango.DevULong, self.read_ctr_setup,
                     self.write_ctr_setup, polled=False)
            self.add(f"Ctr{counter}_Load", tango.DevULong, self.read_ctr_setup,
                     self.write_ctr_setup, polled=False)
        for source_name in info.get("interrupts", {}):
            source = int(source_name[-1])
            self.int_counts[source] = 0
            self.int_times[source] = 0.0
            # Pushed on every notification (change and archive events), so not polled.
            self.add(f"{source_name}Count", tango.DevULong64, self.read_int, change=True,
                     polled=False,
                     description=f"{source_name} notifications since the device started")
            self.add(f"{source_name}Time", tango.DevDouble, self.read_int, unit="s",
                     polled=False, description=f"time of the last {source_name} (epoch)")
        for name in self.polled:
            self.poll_attribute(name, self.PollingPeriod)
        for source in self.int_counts:
            self.card.on_interrupt(source, self.interrupt_callback(source))

    def name_of(self, attr):
        return attr.get_name()

    def call(self, function, *args):
        with self.lock:
            try:
                return function(*args)
            except orvexio.OrvexError as error:
                throw(error)
            except ValueError as error:
                throw(error)

    def read_ai(self, attr):
        channel = int(attr.get_name()[2:])
        attr.set_value(self.call(self.card.read, channel, self.range))

    def read_ai_raw(self, attr):
        channel = int(attr.get_name()[2:].split("_")[0])
        attr.set_value(self.call(self.card.read_raw, channel, self.range))

    def read_ao(self, attr):
        attr.set_value(self.ao_values[int(attr.get_name()[2:])])

    def write_ao(self, attr):
        channel = int(attr.get_name()[2:])
        volts = attr.get_write_value()
        low, high = self.ao_limits[channel]
        if not low <= volts <= high:
            tango.Except.throw_exception(
                "AO_OUT_OF_RANGE",
                f"AO{channel}: {volts} V is outside what the converter can produce "
                f"({low:.4f} .. {high:.4f} V)", "OrvexDS.write_ao")
        self.call(self.card.write_volts, channel, volts)
        self.ao_values[channel] = volts

    def read_port(self, attr):
        name = attr.get_name()
        port = int(name[2:])
        read = self.card.read_port if name.startswith("DI") else self.card.read_output_port
        attr.set_value(self.call(read, port))

    def write_port(self, attr):
        self.call(self.card.write_port, int(attr.get_name()[2:]), attr.get_write_value())

    def read_line(self, attr):
        name = attr.get_name()
        port, line = name[2:].split("_Line")
        read = self.card.read_line if name.startswith("DI") else self.card.read_output_line
        attr.set_value(bool(self.call(read, int(port), int(line))))

    def write_line(self, attr):
        port, line = attr.get_name()[2:].split("_Line")
        self.call(self.card.write_line, int(port), int(line), int(attr.get_write_value()))

    def read_ctr(self, attr):
        attr.set_value(self.call(self.card.counter_read, int(attr.get_name()[3:])))

    def read_ctr_setup(self, attr):
        counter, which = attr.get_name()[3:].split("_")
        attr.set_value(self.ctr_setup[int(counter)][0 if which == "Mode" else 1])

    def write_ctr_setup(self, attr):
        counter, which = attr.get_name()[3:].split("_")
        counter = int(counter)
        setup = self.ctr_setup[counter]
        setup[0 if which == "Mode" else 1] = attr.get_write_value()
        self.call(self.card.counter_setup, counter, setup[0], setup[1])

    def read_int(self, attr):
        name = attr.get_name()
        source = int(name[3])
        attr.set_value(self.int_counts[source] if name.endswith("Count")
                       else self.int_times[source])

    # ---- interrupts: counted on the library's thread, pushed from ours ----

    def interrupt_callback(self, source):
        def notified():
            self.int_counts[source] += 1
            self.int_times[source] = time.time()
            self.events.put((f"INT{source}Count", self.int_counts[source]))
        return notified

    def push_events(self):
        util = tango.Util.instance()
        with tango.EnsureOmniThread():
            # A push takes the device's monitor, which the server's start-up holds meanwhile.
            while util.is_svr_starting():
                time.sleep(0.05)
            # Nobody could subscribe before the start: those notifications are in the counts.
            try:
                while self.events.get_nowait() is not None:
                    pass
                return
            except queue.Empty:
                pass
            while True:
                item = self.events.get()
                if item is None:
                    return
                name, value = item
                try:
                    self.push_change_event(name, value)
                    self.push_archive_event(name, value)
                except tango.DevFailed:
                    pass

    # ---- streaming ----

    def reset_counts(self):
        self.taken = 0
        self.lost = 0
        self.late = 0
        self.actual_rate = 0.0
        self.half_index = 0
        self.last_half = None
        self.stream_error = None

    @attribute(dtype=float, unit="samples/s", format="%.1f",
               doc="samples per second delivered by the running (or last) stream")
    def ActualRate(self):
        return self.actual_rate

    @attribute(dtype=tango.DevULong64, doc="halves taken since Start")
    def HalvesTaken(self):
        return self.taken

    @attribute(dtype=tango.DevULong64, doc="halves taken after the card began the next one")
    def HalvesLate(self):
        return self.late

    @attribute(dtype=tango.DevULong64, doc="halves overwritten before they were taken")
    def HalvesLost(self):
        return self.lost

    @attribute(dtype=bool, access=AttrWriteType.READ_WRITE,
               doc="push HalfRaw (codes) instead of Half (volts)")
    def StreamRaw(self):
        return self.stream_raw

    @StreamRaw.write
    def StreamRaw(self, value):
        self.stream_raw = bool(value)

    @attribute(dtype=str, access=AttrWriteType.READ_WRITE, doc="stream channels, e.g. 0-3")
    def StreamChannels(self):
        return self.stream_channels

    @StreamChannels.write
    def StreamChannels(self, value):
        parse_channels(value)
        self.stream_channels = value

    @attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="samples/s",
               doc="stream rate asked for (all channels together)")
    def StreamRate(self):
        return self.stream_rate

    @StreamRate.write
    def StreamRate(self, value):
        self.stream_rate = float(value)

    @attribute(dtype=int, access=AttrWriteType.READ_WRITE,
               doc="samples per half, all channels together (0: half the buffer)")
    def StreamHalfSize(self):
        return self.stream_half

    @StreamHalfSize.write
    def StreamHalfSize(self, value):
        self.stream_half = int(value)

    def read_half(self, attr):
        half = self.last_half
        if half is None:
            attr.set_value(np.zeros((0, max(1, self.ai_channels))))
            return
        raw = attr.get_name() == "HalfRaw"
        if raw != self.last_half_raw:
            tango.Except.throw_exception(
                "NOT_STREAMED", f"the stream delivers {'HalfRaw' if not raw else 'Half'} "
                "(see StreamRaw)", "OrvexDS.read_half")
        attr.set_value(half)

    def is_Start_allowed(self):
        return self.get_state() in (DevState.ON, DevState.ALARM)

    @command(doc_in="starts double-buffered streaming with StreamChannels, StreamRate, "
             "StreamHalfSize and the device's range")
    def Start(self):
        channels = parse_channels(self.stream_channels)
        rate = self.stream_rate
        width = len(channels)
        half = self.stream_half
        with self.lock:
            if self.stream_thread is not None and self.stream_thread.is_alive():
                tango.Except.throw_exception("ALREADY_RUNNING", "the card is streaming",
                                             "OrvexDS.Start")
            # First, so that a card without analog input is refused by the library itself.
            self.call(self.card._call, "AI_AsyncDblBufferMode", 1)
            try:
                if not half:
                    half = self.call(self.card.memory_samples) // 2 // width * width
                if half <= 0 or half % width:
                    tango.Except.throw_exception(
                        "BAD_HALF", f"half {half} is not a whole number of scans of {width} "
                        "channels", "OrvexDS.Start")
                self.call(self.card._start_ai, channels, [self.range] * width, c_void_p(None),
                          2 * half, rate, MODE_ASYNC)
            except tango.DevFailed:
                self.card._call("AI_AsyncDblBufferMode", 0)
                raise
            self.reset_counts()
            self.stop_flag.clear()
            self.stream_thread = threading.Thread(
                target=self.stream, args=(channels, rate, half, self.stream_raw),
                daemon=True, name=f"stream {self.get_name()}")
            self.set_state(DevState.RUNNING)
            self.set_status(f"streaming channels {self.stream_channels} at {rate:g} samples/s")
            self.stream_thread.start()

    def is_Stop_allowed(self):
        return self.card is not None

    @command(doc_in="stops streaming (the counts stay until Start or Clear)")
    def Stop(self):
        self.stop_stream()

    def is_Clear_allowed(self):
        return self.card is not None

    @command(doc_in="stops streaming and clears the counts and the ALARM state")
    def Clear(self):
        self.stop_stream()
        self.reset_counts()
        self.set_state(DevState.ON)
        self.set_status(f"{self.card.type.name} board {self.card.board}: ready")

    @command(dtype_in=int, doc_in="resets a counter to its loaded value and lets it count")
    def CounterReset(self, counter):
        self.call(self.card.counter_reset, counter, 0)

    def stop_stream(self):
        thread = getattr(self, "stream_thread", None)
        if thread is None:
            return
        self.stop_flag.set()
        # The thread may wait for the monitor the caller holds; it clears the card on its way
        # out either way.
        thread.join(timeout=2)
        if self.get_state() == DevState.RUNNING:
            self.set_state(DevState.ON)
            self.set_status(f"stream stopped: {self.taken} halves, {self.lost} lost, "
                            f"{self.late} late")

    def completed(self, started, rate, half):
        """Halves the card has completed by the clock, corrected by its position in the
        buffer (as the tool counts them)."""
        stopped, position = c_uint8(), c_uint32()
        self.card._call("AI_AsyncCheck", byref(stopped), byref(position))
        by_clock = (time.monotonic() - started) * rate
        return max(0, round((by_clock - min(position.value, half)) / half))

    def stream(self, channels, rate, half, raw):
        width = len(channels)
        buffer = np.empty(half, dtype=self.card.ai_sample_dtype)
        name = "HalfRaw" if raw else "Half"
        last = -1
        started = time.monotonic()
        with tango.EnsureOmniThread():
            try:
                while not self.stop_flag.is_set():
                    ready, stopped = c_uint8(), c_uint8()
                    with self.lock:
                        self.card._call("AI_AsyncDblBufferHalfReady", byref(ready),
                                        byref(stopped))
                        if not ready.value:
                            if stopped.value:
                                break
                        else:
                            before = self.completed(started, rate, half)
                            self.card._call("AI_AsyncDblBufferTransfer",
                                            c_void_p(buffer.ctypes.data))
                            after = self.completed(started, rate, half)
                    if not ready.value:
                        self.stop_flag.wait(min(0.005, half / rate / 8))
                        continue
                    index = max(before, 1) - 1
                    if index > last + 1:
                        self.lost += index - last - 1
                    last = max(index, last + 1)
                    if after >= last + 2:
                        self.late += 1
                    self.taken += 1
                    elapsed = time.monotonic() - started
                    self.actual_rate = self.taken * half / elapsed if elapsed > 0 else 0.0
                    shaped = buffer.reshape(-1, width)
                    value = shaped.copy() if raw else self.card._volts(shaped, [self.range] * width)
                    self.last_half, self.last_half_raw = value, raw
                    self.half_index = last + 1
                    if self.stop_flag.is_set():
                        break
                    try:
                        self.push_change_event(name, value)
                        self.push_data_ready_event(name, last + 1)
                    except tango.DevFailed:
                        # The monitor stayed taken (a Stop waiting for this thread, a client's
                        # long call): the half is counted, its event is not sent.
                        pass
                    if self.lost and self.get_state() != DevState.ALARM:
                        self.set_state(DevState.ALARM)
                        self.set_status(f"data lost: {self.lost} halves "
                                        f"({self.lost * half} samples) overwritten before they "
                                        "were taken")
            except orvexio.OrvexError as error:
                self.stream_error = error
                self.set_state(DevState.FAULT)
                self.set_status(f"stream failed: {error}")
            finally:
                with self.lock:
                    try:
                        self.card._call("AI_AsyncClear", byref(c_uint32()))
                    except orvexio.OrvexError:
                        pass
                    try:
                        self.card._call("AI_AsyncDblBufferMode", 0)
                    except orvexio.OrvexError:
                        pass
                if self.get_state() == DevState.RUNNING:
                    self.set_state(DevState.ON)
                    self.set_status(f"stream stopped: {self.taken} halves, {self.lost} lost, "
                                    f"{self.late} late")
