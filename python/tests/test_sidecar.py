"""acquire_to_file writes the tool's sidecar beside the library's file: `orvex convert` reads the
file through it, in the library's volts and at the timer's real rate."""
import csv
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

from orvexio import sidecar

from conftest import ROOT

TOOL = pathlib.Path(os.environ.get("ORVEX_TOOL", ROOT / "build" / "default" / "tools" / "orvex"))


def _raw(path):
    return np.array([[int(v) for v in line.split()] for line in path.read_text().splitlines()])


# (card, channels, ranges, scan, rate): two ranges in one list; a scan; 32-bit signed samples.
CASES = [
    ("K780_1", [0, 2], ["BI_5V", "UNI_10V"], False, 30000.0),
    ("K780_1", 2, "BI_2V5", True, 1000.0),
    ("K740_1", [1], "BI_10V", False, 7000.0),
]


@pytest.mark.parametrize("card_type,channels,ranges,scan,rate", CASES)
def test_orvex_convert_reads_the_file(card_of, tmp_path, card_type, channels, ranges, scan, rate):
    if not TOOL.exists():
        pytest.skip(f"no tool at {TOOL}: build the default preset")
    card = card_of(card_type)
    path = tmp_path / "run 1.txt"
    card.acquire_to_file(path, channels, ranges, scans=40, rate=rate, scan=scan)
    described = json.loads(path.with_name(path.name + ".json").read_text())
    clock = card.info()["baseClockKHz"] * 1000.0
    assert described["rate"]["card"] == clock / int(clock // rate)
    assert described["samples"] == _raw(path).size

    for name in ("volts.csv", "volts.npy"):
        subprocess.run([str(TOOL), "convert", str(path), "-o", str(tmp_path / name)], check=True,
                       capture_output=True)
    rows = list(csv.reader((tmp_path / "volts.csv").read_text().splitlines()))
    entries = described["entries"]
    assert rows[0][1:] == [f"ch{e['channel']} {e['range']['name']} (V)" for e in entries]
    assert len(rows) == 41
    per_channel = described["rate"]["card"] / len(entries)
    times = np.array([float(row[0]) for row in rows[1:]])
    np.testing.assert_allclose(times, np.arange(40) / per_channel, rtol=1e-8)
    volts = np.load(tmp_path / "volts.npy")  # float64, exact
    raw = _raw(path)
    assert volts.shape == (40, len(entries))
    for k, entry in enumerate(entries):
        want = card.scale(entry["range"]["code"], raw[:, k].astype(card.ai_sample_dtype))
        np.testing.assert_array_equal(volts[:, k], want)


def test_no_sidecar_beside_a_device(card_of):
    card = card_of("K780_1")
    card.acquire_to_file("/dev/null", 0, "BI_5V", scans=5, rate=1000.0)
    assert not os.path.exists("/dev/null.json")


def test_timer_rate_is_the_whole_divisor_of_the_clock():
    assert sidecar.timer_rate(10000, 30000.0) == 10e6 / 333
    assert sidecar.timer_rate(10000, 1e9) == 10e6  # the divisor is at least 1
    assert sidecar.timer_rate(0, 500.0) == 500.0  # no clock described: the rate asked for


def test_no_sidecar_but_a_warning_without_a_description(card_of, tmp_path, monkeypatch):
    card = card_of("K780_1")

    def undescribed():
        raise OSError("this library cannot describe a card")

    monkeypatch.setattr(card, "_description", undescribed)
    path = tmp_path / "run.txt"
    with pytest.warns(UserWarning, match="no sidecar beside .*run.txt.*cannot describe a card"):
        card.acquire_to_file(path, 0, "BI_5V", scans=5, rate=1000.0)
    assert len(path.read_text().split()) == 5
    assert not path.with_name("run.txt.json").exists()
