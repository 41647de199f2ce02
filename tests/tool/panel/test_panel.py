"""`orvex panel` in a real browser: headless Chromium, driven over its DevTools protocol, opens
the panel of a card of the simulated library (`orvex --simulated`) and checks what a user sees: the scope's samples against the
simulated signal, an output slider against the input wired to it, a switched line against its
lamp. A screenshot is kept as an artefact (ORVEX_PANEL_ARTEFACTS, default build/default/panel).

The panel and the browser run in real time; every wait is for a condition the page reaches,
bounded by a timeout, never a fixed sleep."""

import base64
import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import pytest
import websocket

ROOT = pathlib.Path(__file__).resolve().parents[3]
ORVEX = pathlib.Path(os.environ.get("ORVEX_TOOL", ROOT / "build/default/tools/orvex"))
ARTEFACTS = pathlib.Path(os.environ.get("ORVEX_PANEL_ARTEFACTS", ROOT / "build/default/panel"))
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
TIMEOUT = 20.0

# CARD_K710_1's default signal: sample i of channel c has the 12-bit level c x 128 + (i mod 128),
# which RANGE_BI_10V reads as -10 V + level x 20 V / 4096. At 1280 samples/s per channel a
# half (a tenth of a second) holds 128 samples of each channel: every level once.
LSB = 20.0 / 4096
CHANNELS = [0, 1, 2, 3]


def staircase(channel):
    low = -10.0 + channel * 128 * LSB
    return low, low + 127 * LSB, low + 63.5 * LSB


def wait_for(what, check, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class Browser:
    """Headless Chromium and one page of it, over the DevTools protocol."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="orvex-panel-chromium.")
        self.process = subprocess.Popen(
            [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--window-size=1280,1100",
             f"--user-data-dir={self.profile}", "--remote-debugging-port=0", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = pathlib.Path(self.profile, "DevToolsActivePort")
        wait_for("the browser's DevTools port", lambda: port_file.exists() and
                 len(port_file.read_text().split()) >= 2)
        port = port_file.read_text().split()[0]
        pages = wait_for("a page", lambda: [t for t in json.load(
            urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list")) if t["type"] == "page"])
        self.socket = websocket.create_connection(pages[0]["webSocketDebuggerUrl"],
                                                  timeout=TIMEOUT, suppress_origin=True)
        self.next_id = 0
        self.send("Page.enable")
        self.send("Runtime.enable")
        self.console = []

    def send(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("method") == "Runtime.exceptionThrown":
                self.console.append(reply["params"]["exceptionDetails"])
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise AssertionError(f"{method}: {reply['error']}")
                return reply["result"]

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def click(self, selector):
        """A real click: the mouse pressed and released over the element's middle."""
        box = self.evaluate(f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                            "e.scrollIntoView({block: 'center'});"
                            "const r = e.getBoundingClientRect();"
                            "return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left",
                      clickCount=1)

    def close(self):
        try:
            self.socket.close()
        finally:
            self.process.terminate()
            self.process.wait(timeout=10)
            shutil.rmtree(self.profile, ignore_errors=True)


class Panel:
    def __init__(self, *arguments):
        self.process = subprocess.Popen(
            [str(ORVEX), "--simulated", *arguments, "panel", "--card", "CARD_K710_1",
             "--channels", "0-3", "--rate", "1280"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert " at http://127.0.0.1:" in line, line + self.process.stderr.read()
        self.url = line.split(" at ", 1)[1].split()[0]
        self.base, self.token = self.url.split("/?token=")

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        out, err = self.process.communicate(timeout=TIMEOUT)
        return self.process.returncode, out, err


def status(url, method="GET", headers=None):
    request = urllib.request.Request(url, method=method, headers=headers or {},
                                     data=b"" if method == "POST" else None)
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT) as response:
            return response.status
    except urllib.error.HTTPError as e:
        return e.code


@pytest.fixture(scope="module")
def panel():
    p = Panel()
    yield p
    if p.process.poll() is None:
        p.stop()


@pytest.fixture(scope="module")
def page(panel):
    browser = Browser()
    browser.send("Page.navigate", url=panel.url)
    wait_for("the scope's first halves",
             lambda: (browser.evaluate("window.orvexScopeHalves || 0") or 0) >= 3)
    yield browser
    browser.close()


def test_requests_without_the_token_are_refused(panel):
    wrong = "0" * len(panel.token)
    for url, method, headers in [
        (panel.base + "/", "GET", {}),
        (panel.base + "/api/card", "GET", {}),
        (panel.base + "/panel.js", "GET", {}),
        (panel.base + f"/api/events?token={wrong}", "GET", {}),
        (panel.base + "/api/ao?channel=0&volts=1", "POST", {"X-Orvex-Token": wrong}),
        (panel.base + "/api/do?port=0&line=0&state=1", "POST", {}),
        # The right token from a page that names another host (DNS rebinding).
        (panel.url, "GET", {"Host": "attacker.example"}),
    ]:
        assert status(url, method, headers) == 403, url
    assert status(panel.url) == 200
    assert status(panel.base + "/api/card", headers={"X-Orvex-Token": panel.token}) == 200


def stats(page, channel):
    return page.evaluate(
        f"(() => {{ const row = document.getElementById('ai-{channel}');"
        "return row && [...row.querySelectorAll('.mean, .min, .max')]"
        ".map((e) => parseFloat(e.textContent)); })()")


def test_scope_shows_the_simulated_signal(page):
    assert page.evaluate("document.getElementById('connection').textContent") == "live"
    info = page.evaluate("document.getElementById('scope-info').textContent")
    assert "4 channel(s) by AI_ContScanChannels" in info
    for channel in CHANNELS:
        low, high, mean = staircase(channel)
        got = stats(page, channel)
        assert got == pytest.approx([mean, low, high], abs=1e-4), channel
    # The chart holds the streamed points of every channel, in volts.
    series = page.evaluate("scope.chart.data.slice(1).map((ys) => [ys.length,"
                           "Math.min(...ys), Math.max(...ys)])")
    assert len(series) == len(CHANNELS)
    for channel, (count, low, high) in zip(CHANNELS, series):
        assert count >= 128
        assert (low, high) == pytest.approx(staircase(channel)[:2], abs=1e-4)


def test_switch_changes_its_lamp(page):
    lamp = "document.getElementById('do-0-5').classList.contains('on')"
    assert page.evaluate(lamp) is False
    page.click("#do-switch-0-5")
    wait_for("the output lamp to light", lambda: page.evaluate(lamp))
    assert page.evaluate("document.getElementById('do-0-value').textContent") == "0x0020"
    page.click("#do-switch-0-5")
    wait_for("the output lamp to go out", lambda: not page.evaluate(lamp))


def test_output_slider_writes_the_output(page):
    # The slider as a user leaves it, then its code as the tool reports it back.
    page.evaluate("(() => { const s = document.getElementById('ao-slider-1'); s.value = '2.5';"
                  "s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change')); })()")
    code = wait_for("the output's code", lambda: page.evaluate(
        "document.getElementById('ao-code-1').textContent"))
    # The same conversion as `orvex ao write` makes.
    wrote = subprocess.run([str(ORVEX), "--simulated", "ao", "write", "--card", "CARD_K710_1",
                            "--channel", "1", "--volts", "2.5"],
                           capture_output=True, text=True, check=True).stdout
    assert code == "code " + wrote.split(" as code ")[1].split()[0]
    assert page.evaluate("document.getElementById('ao-volts-1').value") == "2.5"


def test_screenshot_and_stop(panel, page):
    assert page.console == []
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    shot = page.send("Page.captureScreenshot", format="png", captureBeyondViewport=True)
    path = ARTEFACTS / "panel.png"
    path.write_bytes(base64.b64decode(shot["data"]))
    assert path.stat().st_size > 10000
    code, out, err = panel.stop()
    assert code == 0, err
    assert "stopped; acquisition cleared, card released" in out
    wait_for("the page to see the tool go", lambda: page.evaluate(
        "document.getElementById('connection').textContent") == "disconnected")
