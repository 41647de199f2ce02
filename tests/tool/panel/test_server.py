"""The panel's server against hostile and heavy clients, over raw sockets on loopback: bounded
request heads and bodies refused early, event streams and slow connections that cannot starve a
command, and every ordinary way to stop the tool clearing and releasing. Each client loop is
bounded in count and time; the figures of the load case go to ORVEX_PANEL_ARTEFACTS."""

import json
import signal
import socket
import subprocess
import threading
import time
import urllib.request

import pytest

from test_panel import ARTEFACTS, CARD, ORVEX, TIMEOUT, wait_for


class Panel:
    def __init__(self):
        self.process = subprocess.Popen(
            [str(ORVEX), "--simulated", str(CARD), "panel", "--card", "CARD_K710_1",
             "--channels", "0-5", "--rate", "1280"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert " at http://127.0.0.1:" in line, line + self.process.stderr.read()
        url = line.split(" at ", 1)[1].split()[0]
        self.base, self.token = url.split("/?token=")
        self.port = int(self.base.rsplit(":", 1)[1])
        self.host = f"127.0.0.1:{self.port}"

    def rss_kib(self):
        for line in open(f"/proc/{self.process.pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    def stop(self, how=signal.SIGINT):
        if self.process.poll() is None:
            self.process.send_signal(how)
        return self.process.communicate(timeout=TIMEOUT)


@pytest.fixture
def panel():
    p = Panel()
    yield p
    if p.process.poll() is None:
        p.stop()


def connect(panel, timeout=5.0):
    return socket.create_connection(("127.0.0.1", panel.port), timeout=timeout)


def send_all(s, data, chunk=65536):
    """Sends what the server takes; stops where it closed the connection."""
    sent = 0
    try:
        while sent < len(data):
            sent += s.send(data[sent:sent + chunk])
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        pass
    return sent


def reply_status(s):
    """The status code of the server's answer; None when it sent none before closing."""
    data = b""
    try:
        while b"\r\n" not in data:
            more = s.recv(4096)
            if not more:
                break
            data += more
    except (ConnectionResetError, socket.timeout):
        pass
    return int(data.split()[1]) if data.startswith(b"HTTP/1.") else None


def head(panel, first_line, headers=(), token=True):
    lines = [first_line, f"Host: {panel.host}"]
    if token:
        lines.append(f"X-Orvex-Token: {panel.token}")
    return ("\r\n".join([*lines, *headers]) + "\r\n\r\n").encode()


def test_request_heads_and_bodies_are_bounded_before_anything_else(panel):
    before = panel.rss_kib()
    # An endless request line, without the token: refused once the line outgrows the limit,
    # long before 32 MiB have been read into memory.
    with connect(panel) as s:
        send_all(s, b"GET /" + b"a" * (32 << 20))
        assert reply_status(s) in (414, 431)
    for what, request, expected in [
        ("10 000 headers", head(panel, "GET / HTTP/1.1", [f"X-{i}: a" for i in range(10000)]), 431),
        ("100 short headers", head(panel, "GET / HTTP/1.1", [f"X-{i}: a" for i in range(100)]), 431),
        ("a 1 MiB header", head(panel, "GET / HTTP/1.1", ["X-Big: " + "b" * (1 << 20)]), 431),
        # With the token, a body announced at 300 MB is refused before any of it is read.
        ("a 300 MB body", head(panel, "POST /api/do?port=0&line=0&state=1 HTTP/1.1",
                               ["Content-Length: 300000000"]), 413),
        ("a body of unknown length", head(panel, "POST /api/do?port=0&line=0&state=1 HTTP/1.1",
                                          ["Transfer-Encoding: chunked"]), 413),
    ]:
        with connect(panel) as s:
            started = time.monotonic()
            send_all(s, request)
            assert reply_status(s) == expected, what
            assert time.monotonic() - started < 2.0, what
    grown = panel.rss_kib() - before
    assert grown < 16 << 10, f"the panel grew by {grown} KiB"
    # Within the bounds the panel serves as before.
    with connect(panel) as s:
        send_all(s, head(panel, "GET /api/card HTTP/1.1", [f"X-{i}: a" for i in range(20)]))
        assert reply_status(s) == 200


def command_seconds(panel, path="/api/do?port=0&line=1&state=1", method="POST"):
    request = urllib.request.Request(panel.base + path, method=method, data=b"" if method == "POST"
                                     else None, headers={"X-Orvex-Token": panel.token})
    started = time.monotonic()
    with urllib.request.urlopen(request, timeout=5) as response:
        assert response.status == 200
        response.read()
    return time.monotonic() - started


def open_stream(panel):
    s = connect(panel)
    s.sendall(head(panel, f"GET /api/events?token={panel.token} HTTP/1.1", token=False))
    return s


def test_streams_and_slow_connections_do_not_starve_commands(panel):
    streams, slow, stop = [], [], threading.Event()
    closed_by_server = []

    def trickle(s):
        """One header line every 2 s, without the token, for at most 8 s."""
        try:
            s.sendall(f"GET / HTTP/1.1\r\nHost: {panel.host}\r\n".encode())
            for i in range(4):
                if stop.wait(2.0):
                    return
                s.sendall(f"X-Slow-{i}: a\r\n".encode())
            closed_by_server.append(False)
        except OSError:
            closed_by_server.append(True)

    try:
        for _ in range(16):
            streams.append(open_stream(panel))
        for s in streams:  # each stream is live: its answer and the current state arrive
            assert s.recv(4096).startswith(b"HTTP/1.1 200")
        threads = []
        for _ in range(20):
            s = connect(panel, timeout=10)
            slow.append(s)
            threads.append(threading.Thread(target=trickle, args=(s,), daemon=True))
            threads[-1].start()
        time.sleep(0.2)  # the slow connections are in the middle of their first header
        seconds = [command_seconds(panel) for _ in range(5)]
        seconds += [command_seconds(panel, "/", "GET") for _ in range(5)]
        rss = panel.rss_kib()
        assert max(seconds) < 1.0, seconds
        # The slow connections are dropped after a second of silence.
        for t in threads:
            t.join(timeout=10)
        assert closed_by_server == [True] * 20
        # The streams still run.
        for s in streams:
            s.settimeout(2.0)
            assert b"event: " in s.recv(65536)
        figures = {"streams": len(streams), "slow": len(slow), "command_seconds_max": max(seconds),
                   "command_seconds_median": sorted(seconds)[len(seconds) // 2], "rss_kib": rss}
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        (ARTEFACTS / "server-load.json").write_text(json.dumps(figures, indent=1) + "\n")
    finally:
        stop.set()
        for s in streams + slow:
            s.close()


def test_streams_beyond_the_cap_are_refused_with_a_reason(panel):
    streams = [open_stream(panel) for _ in range(32)]
    try:
        for s in streams:
            assert s.recv(4096).startswith(b"HTTP/1.1 200")
        with open_stream(panel) as extra:
            answer = extra.recv(4096)
            assert answer.startswith(b"HTTP/1.1 503"), answer
            assert b"too many event streams" in answer
        streams.pop().close()  # a page closed: its place is free again
        wait_for("a free stream", lambda: open_stream(panel).recv(4096).startswith(b"HTTP/1.1 200"))
        assert command_seconds(panel) < 1.0
    finally:
        for s in streams:
            s.close()


STOPPED = "stopped; acquisition cleared, card released"


@pytest.mark.parametrize("how", [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT])
def test_every_signal_that_stops_it_clears_and_releases(panel, how):
    with open_stream(panel) as s:
        assert s.recv(4096).startswith(b"HTTP/1.1 200")
        out, err = panel.stop(how)
    assert panel.process.returncode == 0, err
    assert STOPPED in out
    if how != signal.SIGINT:
        assert f"{how.name}: stopping" in out


@pytest.mark.parametrize("closed", ["stdout", "stderr"])
def test_a_closed_output_stops_it_and_clears(panel, closed):
    getattr(panel.process, closed).close()
    panel.process.wait(timeout=TIMEOUT)
    assert panel.process.returncode == 0
    other = (panel.process.stderr if closed == "stdout" else panel.process.stdout).read()
    name = "output" if closed == "stdout" else "error"
    assert f"its standard {name} was closed: stopping" in other
    assert STOPPED in other
