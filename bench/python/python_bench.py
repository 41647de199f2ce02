#!/usr/bin/env python3
"""The Python binding against C, through the same simulated library, in one run.

1. Card.acquire of 1 Mi samples (CARD_K850_1, 4 channels, synchronous) with conversion to
   volts, against the same two calls made by a C program (acquire.c): ratio = C time / Python
   time (1.0: as fast as C; the goal is at least 1 / 1.2).
2. The per-call overhead of a single read: Card.read against the bare ctypes call and against
   C, in microseconds.

Both sides alternate, repetitions each; min and median are reported.

    python3 bench/python/python_bench.py [build/default/libORVEX-IO-sim.so]
"""
import ctypes
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
import orvexio  # noqa: E402

COUNT = 1 << 20
ROUNDS = 7  # alternating rounds; each side repeats REPS times per round
REPS = 3


def build_c(library, work):
    exe = work / "acquire_c"
    subprocess.run(["cc", "-O2", "-std=c99", "-I", str(ROOT / "include"),
                    str(ROOT / "bench" / "python" / "acquire.c"), "-o", str(exe), str(library),
                    f"-Wl,-rpath,{library.parent}"], check=True)
    return exe


def c_times(exe):
    out = subprocess.run([str(exe), str(COUNT), str(REPS)], check=True, capture_output=True,
                         text=True).stdout.split()
    return float(out[0])  # best of REPS


def python_times(card):
    best = float("inf")
    for _ in range(REPS):
        t0 = time.perf_counter()
        card.acquire([0, 1, 2, 3], "BI_5V", count=COUNT, rate=1e6)
        best = min(best, time.perf_counter() - t0)
    return best


def per_call(function, calls=20000):
    t0 = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - t0) / calls * 1e6


def main():
    library = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                           ROOT / "build" / "default" / "libORVEX-IO-sim.so").resolve()
    with tempfile.TemporaryDirectory() as work:
        # The virtual clock: time passes only as the requests say, so both sides measure the
        # library's and the binding's work, not the pacing of a real-time card.
        config = pathlib.Path(work) / "orvex-sim.toml"
        config.write_text('[clock]\nmode = "virtual"\n[[card]]\ntype = "K850_1"\n'
                          '[[card]]\ntype = "K780_1"\n')
        os.environ["ORVEX_SIM_CONFIG"] = str(config)
        lib = orvexio.load(str(library))
        exe = build_c(library, pathlib.Path(work))
        py, c = [], []
        with orvexio.Card("K850_1", library=lib) as card:
            for _ in range(ROUNDS):
                c.append(c_times(exe))
                py.append(python_times(card))
            ratios = [ci / pi for ci, pi in zip(c, py)]
            print(f"acquire + volts, {COUNT} samples: C {min(c) * 1e3:.2f} ms (median "
                  f"{statistics.median(c) * 1e3:.2f}), Python {min(py) * 1e3:.2f} ms (median "
                  f"{statistics.median(py) * 1e3:.2f}); C/Python ratio min "
                  f"{min(ratios):.2f}, median {statistics.median(ratios):.2f}")
        with orvexio.Card("K780_1", library=lib) as card:
            value = ctypes.c_double()
            bare = lambda: lib.AI_VReadChannel(card.handle, 0, 2, ctypes.byref(value))  # noqa
            wrapped = lambda: card.read(0, orvexio.Range.BI_5V)  # noqa
            rounds = [(per_call(bare), per_call(wrapped)) for _ in range(ROUNDS)]
            print("single read per call: ctypes {:.2f} us, Card.read {:.2f} us (medians)".format(
                statistics.median(r[0] for r in rounds), statistics.median(r[1] for r in rounds)))


if __name__ == "__main__":
    main()
