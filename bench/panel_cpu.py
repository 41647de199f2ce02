#!/usr/bin/env python3
"""The panel's whole process at 40 MS/s with one page: `orvex panel` on a CARD_K850_1 of the
simulated library in real time, one channel at the card's top rate, one client reading the event
stream. Prints the process's CPU time as a share of one core (user + system over the wall time of
each run), the scope halves the client received, and, with --baseline TOOL (another build of the
tool, run alternately in the same loop), the ratio of the two shares.

    python3 bench/panel_cpu.py [--seconds 10] [--repetitions 5] [--baseline OTHER/orvex]
"""

import argparse
import os
import pathlib
import socket
import statistics
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def run(tool, config, seconds):
    panel = subprocess.Popen(
        [tool, "--simulated", config, "panel", "--card", "CARD_K850_1", "--channels", "0",
         "--rate", "40000000"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)
    try:
        line = panel.stdout.readline()
        url = line.split(" at ", 1)[1].split()[0]
        base, token = url.split("/?token=")
        port = int(base.rsplit(":", 1)[1])
        client = socket.create_connection(("127.0.0.1", port), timeout=5)
        client.sendall(f"GET /api/events?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n"
                       .encode())
        halves, data = 0, b""
        start_cpu, start = cpu_seconds(panel.pid), time.monotonic()
        while time.monotonic() - start < seconds:
            data += client.recv(1 << 20)
            halves += data.count(b"event: scope\n")
            data = data[data.rfind(b"\n"):]
        share = (cpu_seconds(panel.pid) - start_cpu) / (time.monotonic() - start)
        client.close()
        return share, halves
    finally:
        panel.terminate()
        panel.communicate(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=str(ROOT / "build/default/tools/orvex"))
    parser.add_argument("--baseline")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--repetitions", type=int, default=5)
    a = parser.parse_args()
    with tempfile.NamedTemporaryFile("w", suffix=".toml") as config:
        config.write('[[card]]\ntype = "CARD_K850_1"\n')
        config.flush()
        shares = {"tool": [], "baseline": []}
        for _ in range(a.repetitions):
            for name, tool in (("tool", a.tool), ("baseline", a.baseline)):
                if tool:
                    share, halves = run(tool, config.name, a.seconds)
                    shares[name].append(share)
                    print(f"{name}: {share * 100:.1f} % of a core, {halves} halves shown "
                          f"in {a.seconds:g} s", flush=True)
        for name, values in shares.items():
            if values:
                print(f"{name}: min {min(values) * 100:.1f} %, median "
                      f"{statistics.median(values) * 100:.1f} % of a core")
        if shares["baseline"]:
            ratios = [t / b for t, b in zip(shares["tool"], shares["baseline"])]
            print(f"tool / baseline: min {min(ratios):.2f}, median {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
