"""The card's description and the cards present, as the tool gives them; the hints of errors;
analog output kept inside its converter; the driver asked directly where the DLL is the real
one (a stand-in kernel32)."""
import ctypes
import json
import os
import pathlib
import subprocess
import sys

import pytest

import orvexio
from orvexio import OrvexError, Status, _generated
from orvexio import info as info_module

from conftest import CONFIG, ROOT

TOOL = pathlib.Path(os.environ.get("ORVEX_TOOL", ROOT / "build" / "default" / "tools" / "orvex"))

# A card whose description a configuration changes, and an output wired back to an input.
OVERRIDES = """
[clock]
mode = "virtual"
[[card]]
type = "K780_1"
board = 2
[card.description]
counterCount = 2
baseClock = 12000
hasAuxEvent = 1
auxEventName = "Aux"
ranges = [{ code = 3, setting = 9 }, { code = 77, setting = 4 }]
[card.description.ai]
channelCount = 8
[[card.loopback]]
ao = 0
ai = 1
[[card]]
type = "K720"
"""


def tool_json(config, *args):
    if not TOOL.exists():
        pytest.skip(f"no tool at {TOOL}: build the default preset")
    out = subprocess.run([str(TOOL), f"--simulated={config}", *args, "--json"], check=True,
                         capture_output=True, text=True, timeout=60).stdout
    return json.loads(out)


def test_info_and_cards_are_the_tools(library, card_of):
    listed = tool_json(CONFIG, "cards")["simulatedLibrary"]
    assert orvexio.cards(library) == listed and listed
    for entry in listed:
        card = card_of(entry["type"], entry["board"])
        assert card.info() == tool_json(CONFIG, "info", "-c", entry["type"],
                                        "-b", str(entry["board"])), entry["type"]
        card.close()


def test_configuration_overrides_show_and_out_of_converter_writes_nothing(tmp_path):
    # A process of its own: the simulated library reads its configuration once, when loaded.
    config = tmp_path / "overrides.toml"
    config.write_text(OVERRIDES)
    script = """
import json, sys, orvexio
lib = orvexio.load(sys.argv[1])
card = orvexio.Card("K780_1", 2, library=lib)
card.write_volts(0, 1.5)
try:
    card.write_volts(0, 12.0)
    said = None
except ValueError as error:
    said = str(error)
print(json.dumps({"info": card.info(), "said": said, "after": card.read(1, "BI_2V5"),
                  "cards": orvexio.cards(lib)}))
"""
    env = dict(os.environ, ORVEX_SIM_CONFIG=str(config),
               PYTHONPATH=str(ROOT / "python"))
    run = subprocess.run([sys.executable, "-c", script, os.environ.get(
        "ORVEXIO_LIBRARY", str(ROOT / "build" / "default" / "libORVEX-IO-sim.so"))],
        check=True, capture_output=True, text=True, timeout=60, env=env)
    got = json.loads(run.stdout)
    described = got["info"]
    assert described == tool_json(config, "info", "-c", "K780_1", "-b", "2")
    assert (described["baseClockKHz"], described["counters"], described["auxEvent"]) == (
        12000, {"count": 2, "first": 0}, "Aux")
    assert described["analogInput"]["count"] == 8
    # A range code the catalogue does not know keeps its code and setting alone.
    assert described["analogInput"]["ranges"] == [
        {"code": 3, "setting": 9, "name": "RANGE_BI_2V5", "low": -2.5, "high": 2.5},
        {"code": 77, "setting": 4}]
    assert got["said"] == ("analog output 0 of K780_1: 12 V is outside what its converter can "
                           "produce (-10.0049 .. 10.0049 V, codes 0..4095); nothing was written")
    assert got["after"] == pytest.approx(1.5, abs=0.01)  # the 1.5 V written before stays
    assert got["cards"] == tool_json(config, "cards")["simulatedLibrary"]
    assert [c["path"] for c in got["cards"]] == ["\\\\.\\ORVK720W0", "\\\\.\\ORVK780W2"]


def test_output_limits_follow_the_librarys_conversion(card_of):
    k780, k710 = card_of("K780_1"), card_of("K710_1")
    cases = [  # card, configuration, (low, high) volts within a code
        (k780, None, (-10.0, 10.0)),
        (k710, lambda: k710._call("AO_K710_Config", 0), (-10.0, 10.0)),  # sign and 12 bits
        (k710, lambda: k710._call("AO_K710_Config", 1), (-10.0, 10.0)),  # offset binary
    ]
    for card, configure, (low, high) in cases:
        if configure:
            configure()
        got = card.output_limits(0)
        step = (high - low) / 4095
        assert got[0] == pytest.approx(low, abs=step) and got[1] == pytest.approx(high, abs=step)
        card.write_volts(0, high - step)  # inside: written
        for outside in (high + 2 * step, low - 2 * step, 1e6, -1e9):
            with pytest.raises(ValueError, match="nothing was written"):
                card.write_volts(0, outside)
    # The library's own refusals stay its statuses (a NaN has no code).
    with pytest.raises(OrvexError) as caught:
        k780.write_volts(0, float("nan"))
    assert caught.value.code == Status.ERR_BAD_RANGE
    # The C call itself keeps converting what it is given.
    assert k780.volts_to_code(0, 12.0) == 4504


def test_errors_carry_the_tools_hints(card_of, library):
    k780, h510 = card_of("K780_1"), card_of("H510")
    cases = [  # what fails, its status, the hint
        (lambda: k780.read(0, "BI_10V"), Status.ERR_BAD_RANGE,
         "CARD_K780_1 analog input ranges: RANGE_BI_5V (-5 .. +5 V), RANGE_BI_2V5 (-2.5 .. +2.5 V)"),
        (lambda: k780.read(32, "BI_5V"), Status.ERR_BAD_CHANNEL,
         "CARD_K780_1 has 32 analog input channels (0..31)"),
        (lambda: k780.acquire(0, "BI_5V", scans=10, rate=400000), Status.ERR_BAD_RATE,
         "CARD_K780_1: at most 330000 samples/s (all channels together), and above 0"),
        (lambda: k780.acquire(0, "BI_5V", scans=600000, rate=1000), Status.ERR_COUNT_TOO_LARGE,
         "the driver buffer holds 524288 samples; use Card.stream() for more"),
        (lambda: k780.counter_read(3), Status.ERR_BAD_COUNTER, "CARD_K780_1 has counters 0..2"),
        (lambda: h510.read(0, "BI_5V"), Status.ERR_NOT_SUPPORTED, "CARD_H510 has no analog input"),
        (lambda: orvexio.Card("K780_1", 10, library=library), Status.ERR_DRIVER_OPEN,
         "the device \\\\.\\ORVK780Wa could not be opened: no CARD_K780_1 answers at board 10"),
    ]
    for fail, status, hint in cases:
        with pytest.raises(OrvexError) as caught:
            fail()
        assert caught.value.code == status, hint
        assert caught.value.hint.startswith(hint), caught.value.hint
        assert str(caught.value).endswith("; " + caught.value.hint)


class FakeKernel32:
    """CreateFileA, DeviceIoControl and CloseHandle of a machine with the given devices, each
    answering the describe request with its reply (or refusing it with a status word)."""

    def __init__(self, devices):
        self.devices, self.calls, self.open = devices, [], set()

    def CreateFileA(self, path, access, share, security, disposition, flags, template):
        self.calls.append(("CreateFileA", path, access, share, disposition))
        if path.decode() not in self.devices:
            return info_module.INVALID_HANDLE_VALUE
        handle = 100 + len(self.calls)
        self.open.add(handle)
        self.current = path.decode()
        return handle

    def DeviceIoControl(self, handle, code, inp, in_size, out, out_size, returned, overlapped):
        self.calls.append(("DeviceIoControl", code, bytes(inp), in_size, out_size))
        answer = self.devices[self.current]
        if isinstance(answer, int):  # refused: the status word copied back
            ctypes.memmove(out, answer.to_bytes(2, "little", signed=True), 2)
            return 0
        ctypes.memmove(out, answer, len(answer))
        returned._obj.value = len(answer)
        return 1

    def CloseHandle(self, handle):
        self.calls.append(("CloseHandle", handle))
        self.open.discard(handle)
        return 1


def test_real_dll_asks_the_driver_as_the_library_does(library):
    reply = info_module.simulated_reply(library, orvexio.CardType.K780_1, 0)
    kernel32 = FakeKernel32({"\\\\.\\ORVK780W0": reply, "\\\\.\\ORVK710W3": -1101})
    no_sim = object()  # a library without SIM_DescribeCard: ORVEX-IO.dll
    assert info_module.fetch_reply(no_sim, orvexio.CardType.K780_1, 0, kernel32) == reply
    assert kernel32.calls == [
        ("CreateFileA", b"\\\\.\\ORVK780W0", 0xC0000000, 0, 3),
        ("DeviceIoControl", _generated.DESCRIBE_CODE, bytes(296), 296, 296),
        ("CloseHandle", 102 - 1)]
    assert not kernel32.open
    cases = [(orvexio.CardType.K710_1, 3, -1101), (orvexio.CardType.K710_2, 3, -1101),
             (orvexio.CardType.K780_1, 1, Status.ERR_DRIVER_OPEN)]
    for card_type, board, status in cases:
        with pytest.raises(OrvexError) as caught:
            info_module.fetch_reply(no_sim, card_type, board, kernel32)
        assert caught.value.code == status
    assert not kernel32.open
    listed = info_module.cards(no_sim, kernel32)
    assert listed == [{"path": "\\\\.\\ORVK710W3", "type": "CARD_K710_1", "board": 3},
                      {"path": "\\\\.\\ORVK780W0", "type": "CARD_K780_1", "board": 0}]
    assert not kernel32.open
    with pytest.raises(OSError, match="cannot describe"):
        info_module.fetch_reply(no_sim, orvexio.CardType.K780_1, 0, windows=False)


def test_hostile_replies_decode_inside_their_bytes():
    # Counts past the table and names without a NUL stay within the reply.
    reply = bytearray(296)
    reply[16:18] = (0xFFFF).to_bytes(2, "little")  # rangeCount
    reply[22] = 1
    reply[23:39] = b"X" * 16
    decoded = info_module.describe(bytes(reply), orvexio.CardType.K780_1, 0)
    assert decoded["interrupts"]["INT1"] == "X" * 15
    assert len(info_module.decode_reply(bytes(reply))["rangeTable"]) == 20
    with pytest.raises(ValueError):
        info_module.decode_reply(bytes(295))
