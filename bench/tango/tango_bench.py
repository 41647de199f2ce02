"""OrvexDS benchmarks (not tests), on the simulated library of the default build.

    sudo /usr/bin/python3 bench/tango/tango_bench.py [--reads N] [--seconds S] [--skip-rig]

1. read: the round trip of reading ``AI0`` of a CARD_K780_1 device on loopback, as a ratio to
   a bare PyTango device whose attribute returns a constant (bench/tango/floor_server.py),
   both measured in the same run, alternating blocks of reads (goal <= 1.5).
2. stream: CARD_K850_1, 4 channels at 40 MS/s, raw halves of 1 Mi samples from a server in a
   network namespace to this client for S seconds: halves lost after the first (goal 0) and the
   server's CPU time as % of one core (goal <= 100).
3. rig: three namespaces with two CARD_K780_1 each at 330 kS/s (4 channels), one database,
   this client: the samples per second received by the client, all cards together; then the
   same with two CARD_K850_1 each at ``--rig-rate`` (default 10 MS/s), the rig's capacity.
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tango", "tests"))
os.environ.setdefault("ORVEXIO_LIBRARY", os.path.join(ROOT, "build/default/libORVEX-IO-sim.so"))

import tango  # noqa: E402

from services import PYTHON, NodbServer, Process, free_port, wait_for  # noqa: E402
from rig import Rig, namespaces_unavailable, server_pids, stream_all  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu(pid):
    """CPU seconds of ``pid`` and its descendants (ip netns exec runs the server as a child)."""
    total = 0.0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            if int(entry) == pid or ppid == pid:
                total += cpu_seconds(int(entry))
        except (OSError, ValueError):
            pass
    return total


def bench_read(reads):
    port = free_port()
    floor = Process([PYTHON, os.path.join(HERE, "floor_server.py"), str(port)],
                    env=dict(os.environ), name="floor")
    server = NodbServer("K780_1", config=os.path.join(ROOT, "tango/tests/rig.toml"))
    try:
        wait_for(lambda: "Ready to accept request" in floor.log(), 30, "floor server")
        bare = tango.DeviceProxy(f"tango://127.0.0.1:{port}/bench/floor/1#dbase=no")
        card = server.proxy()
        times = {"floor": [], "AI0": []}
        for _ in range(200):  # warm both up
            bare.read_attribute("Value")
            card.read_attribute("AI0")
        block = max(1, reads // 20)
        for _ in range(20):
            for name, proxy, attr in (("floor", bare, "Value"), ("AI0", card, "AI0")):
                for _ in range(block):
                    t = time.perf_counter()
                    proxy.read_attribute(attr)
                    times[name].append(time.perf_counter() - t)
        floor_us = statistics.median(times["floor"]) * 1e6
        ai_us = statistics.median(times["AI0"]) * 1e6
        print(f"read: AI0 {ai_us:.0f} us, floor {floor_us:.0f} us (median of {len(times['AI0'])}"
              f" each): ratio {ai_us / floor_us:.2f} (goal <= 1.5)")
    finally:
        floor.close()
        server.close()


def bench_stream(seconds):
    config = os.path.join(HERE, "k850.toml")
    with open(config, "w") as f:
        f.write('[[card]]\ntype = "K850_1"\n')
    rig = Rig(pcs=1, config=config, cards=(("K850_1", 0),))
    try:
        half = 1 << 20
        halves = int(seconds * 40e6 / half)
        pid = server_pids(rig)[0]
        before = children_cpu(pid)
        counters, samples, elapsed, proxies = stream_all(rig, "0-3", 40e6, half, halves,
                                                         timeout=seconds * 3 + 30)
        cpu = children_cpu(pid) - before
        device = proxies[rig.devices[0]]
        received = counters[rig.devices[0]]
        missing = sorted(set(range(received[0], received[-1] + 1)) - set(received))
        print(f"stream: K850_1 4 ch at 40 MS/s, {len(received)} halves of {half} samples in "
              f"{elapsed:.1f} s; server lost {device.read_attribute('HalvesLost').value}, late "
              f"{device.read_attribute('HalvesLate').value}; client missed {len(missing)} "
              f"after the first; {samples[rig.devices[0]] / elapsed / 1e6:.1f} MS/s received; "
              f"server CPU {100 * cpu / elapsed:.0f} % of one core")
    finally:
        rig.close()
        os.unlink(config)


def bench_rig(seconds, card="K780_1", rate=330000.0):
    config = os.path.join(HERE, "rig-bench.toml")
    with open(config, "w") as f:
        f.write(f'[[card]]\ntype = "{card}"\nboard = 0\n[[card]]\ntype = "{card}"\nboard = 1\n')
    rig = Rig(pcs=3, config=config, cards=((card, 0), (card, 1)))
    try:
        half = 1 << 17 if rate < 1e6 else 1 << 20
        halves = max(3, int(seconds * rate / half))
        pids = server_pids(rig)
        before = [children_cpu(pid) for pid in pids]
        counters, samples, elapsed, proxies = stream_all(rig, "0-3", rate, half, halves,
                                                         timeout=seconds * 3 + 30)
        cpu = [children_cpu(pid) - b for pid, b in zip(pids, before)]
        lost = sum(p.read_attribute("HalvesLost").value for p in proxies.values())
        total = sum(samples.values())
        print(f"rig: 3 PCs x 2 {card} at {rate / 1e6:g} MS/s: {total} samples in {elapsed:.1f} s"
              f" = {total / elapsed / 1e6:.2f} MS/s at the client "
              f"({min(len(c) for c in counters.values())} halves per card or more, {lost} lost;"
              f" servers {', '.join(f'{100 * c / elapsed:.0f}' for c in cpu)} % of a core)")
    finally:
        rig.close()
        os.unlink(config)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reads", type=int, default=4000)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--skip-rig", action="store_true")
    parser.add_argument("--rig-rate", type=float, default=10e6,
                        help="rate of each K850_1 in the rig's second run")
    options = parser.parse_args()
    os.environ["ORVEX_TOOL"] = os.environ.get("ORVEX_TOOL",
                                              os.path.join(ROOT, "build/default/tools/orvex"))
    bench_read(options.reads)
    reason = namespaces_unavailable()
    if reason:
        print(f"stream, rig: skipped ({reason})")
        return
    bench_stream(options.seconds)
    if not options.skip_rig:
        bench_rig(min(options.seconds, 20))
        bench_rig(min(options.seconds, 20), "K850_1", options.rig_rate)


if __name__ == "__main__":
    main()
