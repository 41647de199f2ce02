"""OrvexDS without a database, on the simulated library: every attribute kind against what the
library itself returns for the same simulated card, errors, the state machine, release on exit
and misuse."""
import os
import signal
import subprocess
import threading

import numpy as np
import pytest
import tango
from tango import DevState

import orvexio
from services import PYTHON, ROOT, NodbServer, server_env, wait_for


@pytest.fixture(scope="module")
def k710():
    server = NodbServer("K710_2")
    yield server
    server.close()


@pytest.fixture(scope="module")
def h521():
    server = NodbServer("H521")
    yield server
    server.close()


@pytest.fixture()
def k780():
    server = NodbServer("K780_1")
    yield server
    server.close()


@pytest.fixture(scope="module")
def card():
    # The test's own simulated K710_2, from the same configuration (each process has its cards).
    with orvexio.Card("K710_2") as c:
        yield c


def test_analog_input_matches_the_library(k710, card):
    device = k710.proxy()
    assert device.state() == DevState.ON
    code = abs(card.scale("BI_10V", 1) - card.scale("BI_10V", 0))
    for channel in (0, 1, 5):
        assert abs(device.read_attribute(f"AI{channel}").value
                   - card.read(channel, "BI_10V")) <= code
        assert abs(device.read_attribute(f"AI{channel}_Raw").value
                   - card.read_raw(channel, "BI_10V")) <= 1
    config = device.get_attribute_config("AI0")
    assert config.unit == "V"
    low, high = (card.scale("BI_10V", c) for c in (0x8000, 0x7FFF))
    assert float(config.min_value) == low and float(config.max_value) == high


def test_analog_output_through_the_loopback_and_its_limits(k710, card):
    device = k710.proxy()
    step = 20.0 / 4095  # one code of the 12-bit output, plus one of the 16-bit input
    for volts in (-7.5, 0.0, 3.3, 9.99):
        device.write_attribute("AO0", volts)
        assert device.read_attribute("AO0").value == volts
        assert abs(device.read_attribute("AI2").value - volts) <= step + 20.0 / 65536
    assert "-10.0024 .. 10.0024 V" in device.get_attribute_config("AO0").description
    with pytest.raises(tango.DevFailed) as failure:
        device.write_attribute("AO0", 12.0)
    assert "(-10.0024 .. 10.0024 V)" in failure.value.args[0].desc  # the limits are named
    assert abs(device.read_attribute("AI2").value - 9.99) <= step  # nothing was written


def test_digital_output_drives_the_wired_input(k710):
    device = k710.proxy()
    device.write_attribute("DO0", 0x3C5A)
    assert device.read_attribute("DO0").value == 0x3C5A
    assert device.read_attribute("DI0").value == 0x3C5A
    device.write_attribute("DO0_Line0", True)
    assert device.read_attribute("DI0_Line0").value is True
    assert device.read_attribute("DI0").value == 0x3C5B


def test_counter_counts_down_from_its_load(k710):
    device = k710.proxy()
    device.write_attribute("Ctr0_Mode", 0)
    device.write_attribute("Ctr0_Load", 60000)
    first = device.read_attribute("Ctr0").value
    wait_for(lambda: device.read_attribute("Ctr0").value != first, 5, "counter")
    second = device.read_attribute("Ctr0").value
    assert 0 < second < first <= 60000


def test_interrupts_arrive_as_events(h521):
    device = h521.proxy()
    counts = {1: [], 2: []}
    done = threading.Event()

    def received(source):
        def callback(event):
            if not event.err:
                counts[source].append(event.attr_value.value)
                if len(set(counts[1])) >= 5 and len(set(counts[2])) >= 3:
                    done.set()
        return callback

    ids = [device.subscribe_event(f"INT{s}Count", tango.EventType.CHANGE_EVENT, received(s))
           for s in (1, 2)]
    try:
        assert done.wait(10), counts
    finally:
        for i in ids:
            device.unsubscribe_event(i)
    for source in (1, 2):
        # In order and none missing once the events flow. The first is the value read at
        # subscription, which may pass pushes still on their way; just after it Tango may
        # hand one on twice, or miss one pushed before its event channel was connected.
        values = counts[source]
        pushed = values[1:]
        assert pushed == sorted(pushed), values
        assert set(pushed) == set(range(pushed[0], pushed[-1] + 1)), values
    assert device.read_attribute("INT1Time").value > 0


def test_library_errors_carry_the_status_name(k710, h521):
    with pytest.raises(tango.DevFailed) as failure:
        k710.proxy().command_inout("CounterReset", 7)
    error = failure.value.args[0]
    assert error.reason == "ERR_BAD_COUNTER" and "CTR_Reset" in error.desc
    with pytest.raises(tango.DevFailed) as failure:
        h521.proxy().command_inout("Start")  # no analog input: refused by the library
    assert failure.value.args[0].reason.startswith("ERR_")


def _collect_halves(device, name, count, timeout=20):
    indices, shapes = [], []
    done = threading.Event()

    def ready(event):
        if not event.err:
            indices.append(event.ctr)
            if len(indices) >= count:
                done.set()

    def changed(event):
        if not event.err and event.attr_value.value is not None:
            shapes.append(np.asarray(event.attr_value.value).shape)

    ids = [device.subscribe_event(name, tango.EventType.DATA_READY_EVENT, ready),
           device.subscribe_event(name, tango.EventType.CHANGE_EVENT, changed)]
    return ids, indices, shapes, done


def test_stream_state_machine_and_every_half_in_order(k780):
    device = k780.proxy()
    device.write_attribute("StreamChannels", "0-3")
    device.write_attribute("StreamRate", 40000.0)
    device.write_attribute("StreamHalfSize", 4000)
    ids, indices, shapes, done = _collect_halves(device, "Half", 10)
    device.command_inout("Start")
    assert device.state() == DevState.RUNNING
    with pytest.raises(tango.DevFailed):  # a second Start (from any client) is refused
        tango.DeviceProxy(k780.url).command_inout("Start")
    assert done.wait(20), indices
    device.command_inout("Stop")
    for i in ids:
        device.unsubscribe_event(i)
    assert device.state() == DevState.ON
    assert indices[:10] == list(range(1, 11))
    assert (1000, 4) in shapes
    assert device.read_attribute("HalvesTaken").value >= 10
    assert device.read_attribute("HalvesLost").value == 0
    assert 30000 < device.read_attribute("ActualRate").value < 50000


def test_lost_halves_raise_the_alarm_until_clear(k780):
    device = k780.proxy()
    device.set_timeout_millis(15000)  # the server is overrun on purpose
    device.write_attribute("StreamChannels", "0")
    device.write_attribute("StreamRate", 330000.0)
    device.write_attribute("StreamHalfSize", 16)  # 20000 halves a second: more than it takes
    device.write_attribute("StreamRaw", True)
    device.command_inout("Start")
    wait_for(lambda: device.state() == DevState.ALARM, 10, "ALARM")
    assert "lost" in device.status()
    assert device.read_attribute("HalvesLost").value > 0
    device.command_inout("Clear")
    assert device.state() == DevState.ON
    assert device.read_attribute("HalvesLost").value == 0


def test_a_client_killed_mid_stream_leaves_the_stream_running(k780):
    device = k780.proxy()
    device.write_attribute("StreamChannels", "0-1")
    device.write_attribute("StreamRate", 20000.0)
    device.write_attribute("StreamHalfSize", 2000)
    device.command_inout("Start")
    client = subprocess.Popen(
        [PYTHON, "-c", "import tango, time, sys; d = tango.DeviceProxy(sys.argv[1]); "
         "d.subscribe_event('Half', tango.EventType.CHANGE_EVENT, lambda e: None); "
         "print('subscribed', flush=True); time.sleep(60)", k780.url],
        stdout=subprocess.PIPE, text=True)
    assert client.stdout.readline().strip() == "subscribed"
    client.send_signal(signal.SIGKILL)
    client.wait(5)
    before = device.read_attribute("HalvesTaken").value
    wait_for(lambda: device.read_attribute("HalvesTaken").value >= before + 5, 10, "halves")
    assert device.state() == DevState.RUNNING
    device.command_inout("Stop")


def test_a_missing_board_gives_a_fault_device_with_the_library_sentence():
    server = NodbServer("K710_2", board=5)
    try:
        device = server.proxy()
        assert device.state() == DevState.FAULT
        assert "ERR_DRIVER_OPEN" in device.status()
        assert orvexio.status_message(orvexio.Status.ERR_DRIVER_OPEN) in device.status()
        with pytest.raises(tango.DevFailed):
            device.command_inout("Start")
    finally:
        server.close()


def test_card_released_on_sigterm_and_on_init(k780):
    device = k780.proxy()
    device.command_inout("Init")
    assert device.state() == DevState.ON
    assert "released CARD_K780_1 board 0" in k780.log()
    k780.stop(signal.SIGTERM)
    log = k780.log()
    assert log.count("released CARD_K780_1 board 0") == 2, log


def test_the_client_example_runs(k780):
    example = os.path.join(ROOT, "tango", "examples", "client.py")
    result = subprocess.run([PYTHON, example, k780.url], capture_output=True, text=True,
                            timeout=60, env=server_env())
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("orvex/k780_1_0/k780_1_0: ON, AI0 = ")
    assert [line.split(":")[0] for line in lines[1:11]] == [f"half {i}" for i in range(1, 11)]
    assert lines[-1].startswith("last half: 5000 scans x 4 channels")
