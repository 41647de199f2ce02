"""Every family's main path through the package, and its errors."""
import ctypes
import os
import subprocess
import sys

import numpy as np
import pytest

import orvexio
from orvexio import CardType, OrvexError, Range, Status
from orvexio import card as card_module


def test_registration_errors_carry_code_name_and_sentence(library):
    with pytest.raises(OrvexError) as caught:
        orvexio.Card(CardType.K780_1, board=7, library=library)  # no such board installed
    error = caught.value
    assert (error.code, error.name, error.call) == (Status.ERR_DRIVER_OPEN, "ERR_DRIVER_OPEN",
                                                    "Register_Card")
    assert error.message == orvexio.status_message(Status.ERR_DRIVER_OPEN)
    assert str(error).startswith("Register_Card: ERR_DRIVER_OPEN (-13): ")
    with pytest.raises(ValueError, match="unknown card type") as caught:
        orvexio.Card("K999", library=library)
    assert "did you mean" not in str(caught.value)
    with pytest.raises(ValueError, match="unknown card type 'K870_1'; did you mean 'K850_1'?"):
        orvexio.Card("K870_1", library=library)
    with orvexio.Card("K780_1", library=library) as card:
        with pytest.raises(ValueError, match="unknown range 'BI_5'; did you mean 'BI_5V'?"):
            card.read(0, "BI_5")


def test_context_manager_releases_also_on_exception(library):
    with pytest.raises(RuntimeError):
        with orvexio.Card("K780_1", library=library) as card:
            handle = card.handle
            raise RuntimeError("the application failed")
    # The slot is free again: a new registration gets the same, lowest handle.
    with orvexio.Card("K780_1", library=library) as again:
        assert again.handle == handle
    assert library.Release_Card(handle) == Status.ERR_NOT_REGISTERED
    again.close()  # a second close is harmless


def test_single_reads_in_volts_and_codes(card_of):
    card = card_of("K780_1")
    code = card.read_raw(2, Range.BI_2V5)
    assert card.read(2, "BI_2V5") == pytest.approx(card.scale("RANGE_BI_2V5", code), abs=0.01)
    assert card.scale(Range.BI_5V, 0) == -5.0
    with pytest.raises(OrvexError) as caught:
        card.read(0, Range.BI_10V)  # not in the K780's range table
    assert caught.value.code == Status.ERR_BAD_RANGE
    with pytest.raises(OrvexError) as caught:
        card.read(99, Range.BI_5V)
    assert caught.value.code == Status.ERR_BAD_CHANNEL


def _c_acquire(library, card, channels, ranges, count, rate):
    """The same acquisition made directly with the exported calls."""
    raw = (ctypes.c_uint16 * count)()
    n = len(channels)
    status = library.AI_ContReadMultiChannels(
        card.handle, n, (ctypes.c_uint16 * n)(*channels), (ctypes.c_uint16 * n)(*ranges),
        ctypes.cast(raw, ctypes.c_void_p), count, rate, 1)
    assert status == 0
    volts = np.empty(count)
    for column, code in enumerate(ranges):
        column_raw = (ctypes.c_uint16 * (count // n))(*raw[column::n])
        out = (ctypes.c_double * (count // n))()
        assert library.AI_ContVScale(card.handle, code, column_raw, out, count // n) == 0
        volts[column::n] = out
    return np.frombuffer(raw, dtype=np.uint16).reshape(-1, n), volts.reshape(-1, n)


@pytest.mark.parametrize("ranges", [[Range.BI_5V] * 4, [Range.BI_5V, Range.BI_2V5,
                                                       Range.BI_1V25, Range.BI_0V625]])
def test_acquire_equals_the_c_api_sample_for_sample(library, card_of, ranges):
    # Every synchronous start begins the simulated signals afresh, so the two agree exactly.
    card = card_of("K780_1")
    channels = [3, 0, 7, 1]
    raw_c, volts_c = _c_acquire(library, card, channels, ranges, 4000, 100000.0)
    volts = card.acquire(channels, ranges, scans=1000, rate=100000.0)
    assert volts.shape == (1000, 4) and volts.dtype == np.float64
    np.testing.assert_array_equal(volts, volts_c)
    raw = card.acquire(channels, ranges, count=4000, rate=1e5, raw=True)
    np.testing.assert_array_equal(raw, raw_c)


def test_acquire_wide_samples_and_argument_errors(card_of):
    card = card_of("K740_1")
    raw = card.acquire(0, "BI_10V", scans=64, rate=10000.0, raw=True)
    assert raw.dtype == np.uint32 and raw.shape == (64, 1)
    np.testing.assert_array_equal(card.scale("BI_10V", raw), card.scale("BI_10V", raw.copy()))
    with pytest.raises(ValueError, match="whole number of scans"):
        card.acquire([0, 1, 2], "BI_10V", count=10, rate=1000.0)
    with pytest.raises(ValueError, match="scans or count"):
        card.acquire(0, "BI_10V", rate=1000.0)
    with pytest.raises(OrvexError) as caught:
        card.acquire(0, "BI_10V", scans=10, rate=0.0)
    assert caught.value.code == Status.ERR_BAD_RATE
    with pytest.raises(OrvexError) as caught:
        card.acquire(0, "BI_10V", scans=card.memory_samples() + 1, rate=1000.0)
    assert caught.value.code == Status.ERR_COUNT_TOO_LARGE


def test_asynchronous_acquisition_delivers_at_the_clear(card_of):
    card = card_of("K780_1")
    acquisition = card.start([0, 1], "BI_5V", scans=50, rate=100000.0)
    acquisition.wait()
    volts = acquisition.clear()
    assert volts.shape == (50, 2) and acquisition.delivered == 100
    np.testing.assert_array_equal(volts, card.acquire([0, 1], "BI_5V", scans=50, rate=1e5))


def test_stream_takes_many_halves_and_loses_nothing(card_of):
    card = card_of("K780_1")
    period = card.acquire([0, 1, 2], "BI_5V", scans=128, rate=100000.0, raw=True)
    card.close()
    card = card_of("K780_1")
    halves = []
    # Lost and late are reckoned on the clock that paces the card; this card runs on the
    # virtual clock, which the wall clock says nothing of: the samples show what was lost.
    with card.stream([0, 1, 2], "BI_5V", half=750, rate=100000.0, halves=12, raw=True,
                     on_lost="count") as stream:
        for half in stream:
            halves.append(half)
    assert stream.taken == 12
    samples = np.concatenate(halves)  # 3000 scans; the 12-bit staircase repeats every 128
    assert samples.shape == (3000, 3)
    np.testing.assert_array_equal(samples, period[np.arange(3000) % 128])
    # The stream was ended: the card takes a new start at once.
    card.acquire(0, "BI_5V", scans=4, rate=1000.0)


HALF_SECONDS = 100 / 10000.0  # a half of 100 samples at 10 kS/s


def _clock(*first, then):
    """A clock that reads `first` on its first calls (the start, then before and after each
    transfer), `then` ever after."""
    readings = list(first)
    return lambda: readings.pop(0) if readings else then


@pytest.mark.parametrize("clock, yielded, lost, late", [
    (_clock(then=0.0), 6, 0, 0),  # on time: nothing lost, nothing raised
    # 100 halves pass before the second transfer: the 98 or so between were overwritten.
    (_clock(0.0, 0.0, 0.0, then=100 * HALF_SECONDS), 1, 97, 0),
    # The card had completed 10 more halves when the first transfer ended: it was late.
    (_clock(0.0, 0.0, then=10 * HALF_SECONDS), 0, 0, 1),
])
def test_stream_counts_lost_and_late_halves_as_the_tool_does(card_of, clock, yielded, lost, late):
    card = card_of("K710_1")
    stream = card.stream(0, "BI_5V", half=100, rate=10000.0, halves=6, raw=True, clock=clock)
    halves = []
    if lost or late:
        with pytest.raises(orvexio.DataLostError) as caught:
            halves.extend(stream)
        error = caught.value
        assert error.taken == yielded + 1 and error.late == late and error.lost >= lost
        assert "overwritten" in str(error) and 'on_lost="count"' in str(error)
    else:
        halves.extend(stream)
    assert len(halves) == yielded and stream.late == late and stream.lost >= lost
    assert stream.lost <= lost + 2  # the card's position within its half moves the count by one
    card.acquire(0, "BI_5V", scans=4, rate=1000.0)  # the raise ended the stream
    counted = card.stream(0, "BI_5V", half=100, rate=10000.0, halves=3, on_lost="count",
                          clock=_clock(0.0, 0.0, 0.0, then=100 * HALF_SECONDS))
    assert len(list(counted)) == 3 and counted.lost >= 97


def test_stream_timeout(card_of):
    card = card_of("K710_1")
    # A half of the whole buffer at 1 S/s: 32768 s of card time, far beyond the timeout.
    with card.stream(0, "BI_5V", half=32768, rate=1.0, timeout=0.05) as stream:
        with pytest.raises(TimeoutError):
            next(stream)


def test_text_file_of_the_library(card_of, tmp_path):
    card = card_of("K780_1")
    path = tmp_path / "four channels.txt"
    card.acquire_to_file(path, [0, 1, 2, 3], "BI_5V", scans=5, rate=100000.0)
    lines = path.read_bytes().splitlines()
    assert len(lines) == 5 and all(len(line.split()) == 4 for line in lines)
    with pytest.raises(OrvexError) as caught:
        card.acquire_to_file(tmp_path / "no" / "such" / "dir.txt", 0, "BI_5V", scans=5, rate=1e3)
    assert caught.value.code == Status.ERR_FILE_OPEN


def test_digital_ports_lines_and_dma(card_of):
    card = card_of("H521")
    card.write_port(0, 0xA5)
    assert card.read_output_port(0) == 0xA5
    card.write_line(0, 1, 1)
    assert card.read_output_line(0, 1) == 1
    assert card.read_line(0, 0) in (0, 1)
    assert isinstance(card.read_port(0), int)
    with pytest.raises(OrvexError) as caught:
        card.read_line(99, 0)
    assert caught.value.code == Status.ERR_BAD_CHANNEL
    dma = card_of("H510")
    samples = dma.read_port_samples(0, 256, rate=100000.0)
    assert samples.dtype == np.uint32 and samples.size == 256
    dma.write_port_samples(0, np.arange(64, dtype=np.uint32), rate=100000.0)


def test_analog_output_counters_and_port_direction(card_of):
    card = card_of("K710_1")
    card.write_volts(0, 2.5)
    code = card.volts_to_code(0, 2.5)
    card.write_code(0, code)
    card.counter_setup(0, 0, 1000)
    card.counter_reset(0)
    assert isinstance(card.counter_read(0), int)
    with pytest.raises(OrvexError) as caught:
        card.counter_setup(0, 9, 1000)
    assert caught.value.code == Status.ERR_BAD_COUNTER_MODE
    ports = card_of("H521")
    with pytest.raises(OrvexError) as caught:
        ports.port_direction(0, 3)
    assert caught.value.code == Status.ERR_BAD_PORT_DIRECTION


def test_acquire_with_a_timeout_waits_asynchronously_and_leaves_the_card_usable(card_of):
    card = card_of("K780_1")
    channels = [3, 0, 7, 1]
    waited = card.acquire(channels, "BI_5V", scans=1000, rate=100000.0, timeout=60, raw=True)
    np.testing.assert_array_equal(
        waited, card.acquire(channels, "BI_5V", scans=1000, rate=100000.0, raw=True))
    with pytest.raises(TimeoutError, match="did not end within 0.01 s"):
        card.acquire(0, "BI_5V", scans=1000, rate=10.0, timeout=0.01)  # 100 s of card time
    assert card.acquire(0, "BI_5V", scans=4, rate=1000.0).shape == (4, 1)


@pytest.mark.parametrize("count, progress, rate, waited, pause", [
    (1000, 0, 10.0, 0.0, 0.02),         # a long run: 20 ms sleeps, not a busy loop
    (1000, 990, 1000.0, 0.99, 0.01),    # sleeps until the expected end
    (1000, 1000, 1000.0, 1.0, 0.0002),  # due now: the shortest sleep
    (1000, 100, 1000.0, 0.01, 0.0),     # the card's clock is ahead (virtual): at once
    (1000, 100, 1000.0, 0.06, 0.02),    # ahead, but less than the divisor allows: asleep
    (1000, 0, 0.0, 0.0, 0.02),          # no rate to reckon with
])
def test_an_acquisition_is_waited_for_asleep(count, progress, rate, waited, pause):
    assert card_module._pause(count, progress, rate, waited) == pytest.approx(pause)


# Ctrl-C during an acquisition, with a timeout or without: the real-time clock, a run of 100 s,
# SIGINT after 0.2 s. KeyboardInterrupt comes at once and the card takes the next acquisition.
CTRL_C = """
import json, os, signal, sys, threading, time
import orvexio
# A test run in the background inherits an ignored SIGINT; a terminal's Python has this handler.
signal.signal(signal.SIGINT, signal.default_int_handler)
card = orvexio.Card("K780_1")
threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
began = time.monotonic()
try:
    card.acquire(0, "BI_5V", scans=1000, rate=10.0, **json.loads(sys.argv[1]))
except KeyboardInterrupt:
    print("interrupted after %.1f s" % (time.monotonic() - began))
print(card.acquire(0, "BI_5V", scans=4, rate=1000.0).shape)
card.close()
"""


@pytest.mark.parametrize("options", ['{"timeout": 300}', "{}"])
def test_ctrl_c_stops_an_acquisition_at_once(library, tmp_path, options):
    script = tmp_path / "ctrl_c.py"
    script.write_text(CTRL_C)
    environment = dict(os.environ, ORVEXIO_LIBRARY=library._name)
    environment.pop("ORVEX_SIM_CONFIG", None)
    run = subprocess.run([sys.executable, str(script), options], env=environment,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.split("\n")
    assert lines[0].startswith("interrupted after ") and float(lines[0].split()[2]) < 10
    assert lines[1] == "(4, 1)"
