"""HDF5 files of samples: the tool's and the package's, read back with h5py and h5dump."""
import json
import subprocess
import sys

import numpy as np
import pytest

from conftest import ROOT

h5py = pytest.importorskip("h5py")

TOOL = ROOT / "build" / "default" / "tools" / "orvex"


def _tool(*args):
    if not TOOL.exists():
        pytest.skip(f"no orvex tool at {TOOL}")
    done = subprocess.run([str(TOOL), "--virtual-clock", *args], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done


def _ranges(card_type):
    info = json.loads(_tool("info", "-c", card_type, "--json").stdout)
    return [r["code"] for r in info["analogInput"]["ranges"]]


def _form_volts(attrs, k, raw):
    """Volts of raw values by the file's conversion form of entry k (the toVolts formula)."""
    raw = raw.astype(np.int64) & 0xFFFFFFFF
    if attrs["codeSigned"][k]:
        value = (raw & 0xFFFF) - 0x10000 * ((raw & 0x8000) != 0)
    else:
        value = raw & int(attrs["codeMask"][k])
    return ((value >> int(attrs["codeShift"][k])) + int(attrs["codeOffset"][k])) * \
        attrs["codeFactor"][k]


@pytest.mark.parametrize("card_type", ["K710_1", "K850_1"])
def test_volts_from_the_files_facts_are_the_librarys(card_of, tmp_path, card_type):
    card = card_of(card_type)
    every_raw = np.arange(0x10000).astype(card.ai_sample_dtype)
    forms = set()
    for range_code in _ranges(card_type):
        tool_file = tmp_path / f"tool{range_code}.h5"
        _tool("ai", "acquire", "-c", card_type, "-r", str(range_code), "--scans", "64",
              "-o", str(tool_file))
        py_file = tmp_path / f"py{range_code}.h5"
        card.acquire(0, range_code, scans=64, rate=1000.0, to=py_file)
        for path in (tool_file, py_file):
            with h5py.File(path, "r") as f:
                attrs, codes = f.attrs, f["codes"][:]
                assert codes.shape == (64, 1) and attrs["rangeCode"][0] == range_code
                assert attrs["unit"] == "V" and attrs["samples"] == 64
                expected = card.scale(range_code, every_raw)  # AI_ContVScale
                np.testing.assert_array_equal(_form_volts(attrs, 0, every_raw), expected)
                library = card.scale(range_code, codes[:, 0].view(card.ai_sample_dtype))
                if attrs["linear"][0]:
                    linear = codes[:, 0] * attrs["voltsPerCode"][0] + attrs["voltsOffset"][0]
                    np.testing.assert_array_equal(linear, library)
                else:
                    assert np.isnan(attrs["voltsPerCode"][0])
                forms.add(bool(attrs["linear"][0]))
    # K710 codes are 12 bits above a 4-bit tag: not linear in the stored value; K850's are.
    assert forms == ({False} if card_type == "K710_1" else {True})


def _structure(path):
    """Names, kinds and shapes of a file's attributes and its dataset's form, not its values."""
    with h5py.File(path, "r") as f:
        codes = f["codes"]
        attributes = {k: (np.asarray(v).dtype.kind, np.shape(v)) for k, v in f.attrs.items()}
        sidecar = json.loads(f.attrs["sidecar"])
        return {
            "attributes": attributes,
            "sidecar": sorted(sidecar) + sorted(sidecar["entries"][0]),
            "codes": (codes.dtype.str, codes.maxshape, codes.chunks,
                      codes.compression, codes.compression_opts, codes.shuffle),
            "axis": {k: np.asarray(v).dtype.kind for k, v in codes.attrs.items()},
            "groups": list(f),
        }


def test_tool_and_package_write_the_same_layout(card_of, tmp_path):
    args = ["-c", "K780_1", "--channels", "3-0", "-r", "BI_5V", "--rate", "100000"]
    _tool("ai", "acquire", *args, "--scans", "2000", "-o", str(tmp_path / "acquire.h5"))
    _tool("ai", "stream", *args, "--count", "8000", "--half", "0.01",
          "-o", str(tmp_path / "stream.h5"))
    card = card_of("K780_1")
    card.acquire([3, 2, 1, 0], "BI_5V", scans=2000, rate=100000.0, to=tmp_path / "py.h5")
    with card.stream([3, 2, 1, 0], "BI_5V", half=1000, rate=100000.0, halves=2,
                     on_lost="count", to=tmp_path / "pys.h5") as stream:
        list(stream)
    tool = _structure(tmp_path / "acquire.h5")
    assert _structure(tmp_path / "stream.h5") == tool
    assert _structure(tmp_path / "py.h5") == tool
    assert _structure(tmp_path / "pys.h5") == tool
    # The same codes, and the tool reads the package's file as its own.
    with h5py.File(tmp_path / "acquire.h5") as a, h5py.File(tmp_path / "py.h5") as b:
        np.testing.assert_array_equal(a["codes"][:], b["codes"][:])
        for key in ("channel", "rangeCode", "codeFactor", "codeShift", "rangeName"):
            assert list(a.attrs[key]) == list(b.attrs[key]), key
        assert b["codes"].attrs["timeStep"] == a["codes"].attrs["timeStep"]
    done = _tool("convert", str(tmp_path / "py.h5"), "-o", str(tmp_path / "py.csv"))
    assert "2000 scans of 4 channels in volts" in done.stdout
    # h5dump reads both, with the facts in the attributes.
    for name in ("acquire.h5", "pys.h5"):
        dump = subprocess.run(["h5dump", "-A", str(tmp_path / name)], capture_output=True,
                              text=True, timeout=30)
        assert dump.returncode == 0, dump.stderr
        assert 'ATTRIBUTE "interrupted"' in dump.stdout and '"RANGE_BI_5V"' in dump.stdout


def test_stream_file_marks_interrupted_and_lost(card_of, tmp_path):
    card = card_of("K710_1")
    ended = card.stream(0, "BI_5V", half=100, rate=10000.0, halves=6, on_lost="count",
                        clock=lambda: 0.0, to=tmp_path / "early.h5")
    next(ended)
    ended.close()  # before its 6 halves
    half = 100 / 10000.0
    readings = [0.0, 0.0, 0.0]  # 100 halves pass before the second transfer
    lost = card.stream(0, "BI_5V", half=100, rate=10000.0, halves=3, on_lost="count",
                       clock=lambda: readings.pop(0) if readings else 100 * half,
                       to=tmp_path / "lost.h5")
    list(lost)
    with h5py.File(tmp_path / "early.h5") as f:
        assert f.attrs["interrupted"] and f.attrs["dataLost"] == ""
        assert f["codes"].shape == (100, 1) and f.attrs["samples"] == 100
    with h5py.File(tmp_path / "lost.h5") as f:
        assert not f.attrs["interrupted"] and f["codes"].shape == (300, 1)
        assert "overwritten before transfer" in f.attrs["dataLost"]
        assert json.loads(f.attrs["sidecar"])["dataLost"] == f.attrs["dataLost"]


def test_without_h5py_the_file_is_refused_in_one_sentence(card_of, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "h5py", None)
    card = card_of("K710_1")
    with pytest.raises(ImportError, match="writing HDF5 files needs h5py.*python3-h5py"):
        card.acquire(0, "BI_5V", scans=4, rate=1000.0, to=tmp_path / "run.h5")
    assert not (tmp_path / "run.h5").exists()
