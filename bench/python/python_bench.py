#!/usr/bin/env python3
"""The Python binding against C, through the same simulated library, in one process.

1. Card.acquire of 1 Mi samples (CARD_K850_1, 4 channels, synchronous) with conversion to
   volts, against the same two calls made by C (acquire.c, built as a shared object and called
   through ctypes in this process, so that both sides are warm and share the loaded library):
   ratio = C time / Python time (1.0: as fast as C; the goal is at least 0.95). The sides
   alternate, one warm-up each first, and take turns at going first.
2. The per-call overhead of a single read: Card.read against the bare ctypes call.
3. A 10 MS/s double-buffered stream of CARD_K850_1 on the real-time clock (raw halves): the
   processor time of the Python stream and of the same loop in C, in % of one core (the goal
   for Python: at most 3 %).

Min and median of the repetitions are reported.

    python3 bench/python/python_bench.py [build/default/libORVEX-IO-sim.so] [rounds]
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
STREAM_RATE = 10e6
STREAM_SECONDS = 2.0


def build_c(library, work):
    shared = work / "acquire_c.so"
    subprocess.run(["cc", "-O2", "-std=c99", "-shared", "-fPIC", "-I", str(ROOT / "include"),
                    str(ROOT / "bench" / "python" / "acquire.c"), "-o", str(shared),
                    str(library), f"-Wl,-rpath,{library.parent}"], check=True)
    c = ctypes.CDLL(str(shared))
    c.bench_acquire.restype = ctypes.c_double
    c.bench_acquire.argtypes = [ctypes.c_uint16, ctypes.c_uint32]
    c.bench_stream.restype = ctypes.c_int
    c.bench_stream.argtypes = [ctypes.c_uint16, ctypes.c_uint32, ctypes.c_double, ctypes.c_int]
    return c


def python_acquire(card):
    t0 = time.perf_counter()
    card.acquire([0, 1, 2, 3], "BI_5V", count=COUNT, rate=1e6)
    return time.perf_counter() - t0


def per_call(function, calls=20000):
    t0 = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - t0) / calls * 1e6


def cpu_share(run):
    """% of one core that `run()` keeps the process busy."""
    c0, w0 = time.process_time(), time.monotonic()
    run()
    return 100 * (time.process_time() - c0) / (time.monotonic() - w0)


def summary(values, unit="", digits=2):
    return f"min {min(values):.{digits}f}{unit}, median {statistics.median(values):.{digits}f}{unit}"


def stream_main(library, work):
    """Part 3, in a process of its own: the simulation on the real-time clock."""
    lib = orvexio.load(str(library))
    c = build_c(library, pathlib.Path(work))
    with orvexio.Card("K850_1", library=lib) as card:
        half = card.memory_samples() // 2
        halves = max(2, int(STREAM_SECONDS * STREAM_RATE / half))

        def python_stream():
            with card.stream(0, "BI_5V", half=half, rate=STREAM_RATE, halves=halves, raw=True,
                             on_lost="count") as stream:
                for _ in stream:
                    pass
            assert stream.lost == 0 and stream.late == 0, (stream.lost, stream.late)

        def c_stream():
            assert c.bench_stream(card.handle, half, STREAM_RATE, halves) == halves

        streams = [(cpu_share(c_stream), cpu_share(python_stream)) for _ in range(3)]
        print(f"stream at 10 MS/s, halves of {half} samples, {halves} halves, 3 rounds: "
              f"C {summary([s[0] for s in streams], ' %', 1)} of a core; Python "
              f"{summary([s[1] for s in streams], ' %', 1)} of a core")


def main():
    library = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                           ROOT / "build" / "default" / "libORVEX-IO-sim.so").resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    with tempfile.TemporaryDirectory() as work:
        if len(sys.argv) > 3 and sys.argv[3] == "--stream":
            return stream_main(library, work)
        environment = dict(os.environ)
        environment.pop("ORVEX_SIM_CONFIG", None)  # every card type on the real-time clock
        stream = subprocess.Popen([sys.executable, __file__, str(library), "1", "--stream"],
                                  env=environment)
        stream.wait()
        # The virtual clock: time passes only as the requests say, so both sides measure the
        # library's and the binding's work, not the pacing of a real-time card. Each request
        # lets 2 s pass, so Python's acquisition (asynchronous underneath) has ended at its
        # first check, as C's synchronous one has when its start returns.
        config = pathlib.Path(work) / "orvex-sim.toml"
        config.write_text('[clock]\nmode = "virtual"\nstep = 2.0\n[[card]]\ntype = "K850_1"\n'
                          '[[card]]\ntype = "K780_1"\n')
        os.environ["ORVEX_SIM_CONFIG"] = str(config)
        lib = orvexio.load(str(library))
        c = build_c(library, pathlib.Path(work))
        with orvexio.Card("K850_1", library=lib) as card:
            c.bench_acquire(card.handle, COUNT)  # warm-up of both sides
            python_acquire(card)
            py, cs = [], []
            for round_ in range(rounds):  # who goes first alternates: neither inherits a warmer cache
                if round_ % 2:
                    py.append(python_acquire(card))
                cs.append(c.bench_acquire(card.handle, COUNT))
                if not round_ % 2:
                    py.append(python_acquire(card))
            ratios = [ci / pi for ci, pi in zip(cs, py)]
            print(f"acquire + volts, {COUNT} samples, warm against warm, {rounds} rounds: C "
                  f"{summary([x * 1e3 for x in cs], ' ms')}; Python "
                  f"{summary([x * 1e3 for x in py], ' ms')}; C/Python per round "
                  f"{summary(ratios)}, of the medians "
                  f"{statistics.median(cs) / statistics.median(py):.2f}")
        with orvexio.Card("K780_1", library=lib) as card:
            value = ctypes.c_double()
            bare = lambda: lib.AI_VReadChannel(card.handle, 0, 2, ctypes.byref(value))  # noqa
            wrapped = lambda: card.read(0, orvexio.Range.BI_5V)  # noqa
            calls = [(per_call(bare), per_call(wrapped)) for _ in range(5)]
            print("single read per call: ctypes {:.2f} us, Card.read {:.2f} us (medians)".format(
                statistics.median(r[0] for r in calls), statistics.median(r[1] for r in calls)))
        return stream.returncode


if __name__ == "__main__":
    sys.exit(main())
