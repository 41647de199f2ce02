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

# The simulated card (card.toml). On channels 0..3 sample i of channel c has the 12-bit level
# c x 128 + (i mod 128), which RANGE_BI_10V reads as -10 V + level x 20 V / 4096. At 1280
# samples/s per channel a half (a tenth of a second) holds 128 samples of each channel: every
# level once. AI4 carries a 2 V, 5 Hz sine; AO0 is wired to AI5, DO port 0 to DI port 0.
# Counter 0 counts down 1000 a second once loaded; INT1 fires every 50 ms.
CARD = pathlib.Path(__file__).with_name("card.toml")
LSB = 20.0 / 4096
CHANNELS = [0, 1, 2, 3, 4, 5]
STAIRCASES = [0, 1, 2, 3]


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
            [str(ORVEX), "--simulated", str(CARD), *arguments, "panel", "--card", "CARD_K710_1",
             "--channels", "0-5", "--rate", "1280"],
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


def chart(page, channel):
    """The chart's points of a channel: [[t...], [volts...]]."""
    return page.evaluate(f"[scope.chart.data[0], scope.chart.data[{CHANNELS.index(channel) + 1}]]")


def test_scope_shows_the_simulated_signals(page):
    assert page.evaluate("document.getElementById('connection').textContent") == "live"
    info = page.evaluate("document.getElementById('scope-info').textContent")
    assert f"{len(CHANNELS)} channel(s) by AI_ContScanChannels" in info
    # The table says what it covers: one half, not the chart's window.
    assert page.evaluate("document.getElementById('scope-stats-caption').textContent") == (
        "over the last half: 0.100 s, 128 samples per channel (not the whole chart)")
    for channel in STAIRCASES:
        low, high, mean = staircase(channel)
        assert stats(page, channel) == pytest.approx([mean, low, high], abs=1e-4), channel
        # The chart holds the streamed points of the channel, in volts.
        t, volts = chart(page, channel)
        assert len(volts) >= 128
        assert (min(volts), max(volts)) == pytest.approx((low, high), abs=1e-4), channel
    # The sine: its peaks and, from its rising edges over a second or more, its period.
    wait_for("a second of the sine", lambda: chart(page, 4)[0][-1] - chart(page, 4)[0][0] >= 1.0)
    t, volts = chart(page, 4)
    assert (min(volts), max(volts)) == pytest.approx((-2.0, 2.0), abs=2 * LSB)
    # Rising edges through +1 V after the last fall through -1 V: the hysteresis ignores the
    # decimated points' steps (each stretch's lowest and highest value) near a crossing.
    rising, low = [], False
    for when, v in zip(t, volts):
        if v < -1.0:
            low = True
        elif v > 1.0 and low:
            rising.append(when)
            low = False
    assert len(rising) >= 4
    period = (rising[-1] - rising[0]) / (len(rising) - 1)
    assert period == pytest.approx(0.2, rel=0.02)


def test_switch_changes_its_lamps(page):
    """DO line 5, and DI line 5 wired to it."""
    lamps = ("[document.getElementById('do-0-5').classList.contains('on'),"
             "document.getElementById('di-0-5').classList.contains('on')]")
    assert page.evaluate(lamps) == [False, False]
    page.click("#do-switch-0-5")
    wait_for("the lamps to light", lambda: page.evaluate(lamps) == [True, True])
    assert page.evaluate("document.getElementById('do-0-value').textContent") == "0x0020"
    assert page.evaluate("document.getElementById('di-0-value').textContent") == "0x0020"
    page.click("#do-switch-0-5")
    wait_for("the lamps to go out", lambda: page.evaluate(lamps) == [False, False])
    page.click("#do-switch-0-0")  # left on for the screenshot
    wait_for("line 0 to light", lambda: page.evaluate(
        "document.getElementById('di-0-0').classList.contains('on')"))


def test_output_slider_moves_the_wired_input(page):
    """AO0 at 2.5 V: the code that `orvex ao write` converts, and AI5 reads it."""
    assert stats(page, 5)[0] == pytest.approx(0.0, abs=2 * LSB)
    page.evaluate("(() => { const s = document.getElementById('ao-slider-0'); s.value = '2.5';"
                  "s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change')); })()")
    code = wait_for("the output's code", lambda: page.evaluate(
        "document.getElementById('ao-code-0').textContent"))
    wrote = subprocess.run([str(ORVEX), "--simulated", str(CARD), "ao", "write", "--card",
                            "CARD_K710_1", "--channel", "0", "--volts", "2.5"],
                           capture_output=True, text=True, check=True).stdout
    assert code == "code " + wrote.split(" as code ")[1].split()[0]
    assert page.evaluate("document.getElementById('ao-volts-0').value") == "2.5"
    wait_for("AI5 to read the output", lambda: abs(stats(page, 5)[0] - 2.5) < 3 * LSB)
    mean, low, high = stats(page, 5)
    assert high - low <= LSB  # a steady level, not a ramp through it
    # Past the converter's end: refused with the limits, nothing written, the fields put back.
    page.evaluate("(() => { const f = document.getElementById('ao-volts-0'); f.value = '12';"
                  "f.dispatchEvent(new Event('change')); })()")
    logged = wait_for("the refusal", lambda: page.evaluate(
        "[...document.querySelectorAll('#log li')].map((e) => e.textContent).join('|')"))
    assert "AO0: 12 V is outside the output's converter (0 .. 10 V); nothing written" in logged
    wait_for("the fields put back", lambda: page.evaluate(
        "document.getElementById('ao-volts-0').value") == "2.5")
    assert page.evaluate("document.getElementById('ao-slider-0').value") == "2.5"
    assert page.evaluate("document.getElementById('ao-code-0').textContent") == code
    page.evaluate("document.getElementById('log').replaceChildren()")


def test_loaded_counter_counts(page):
    value = "parseInt(document.getElementById('ctr-0').textContent)"
    assert page.evaluate(value) == 0
    page.evaluate("(() => { document.getElementById('ctr-mode-0').value = '2';"
                  "document.getElementById('ctr-count-0').value = '100000'; })()")
    page.click("#ctr-load-0")
    # Loaded with 100000, it counts down at 1000 a second.
    wait_for("the counter to count", lambda: 99000 < page.evaluate(value) < 100000)


def test_interrupt_notifications_arrive(page):
    page.click("#int-switch-1")
    wait_for("three INT1 notifications",
             lambda: int(page.evaluate("document.getElementById('int-total-1').textContent")) >= 3)
    assert page.evaluate("document.getElementById('int-log').children.length") >= 1
    page.click("#int-switch-1")
    wait_for("INT1 off", lambda: page.evaluate("!document.getElementById('int-switch-1').checked"))
    # INT2 has no source in the card's configuration: the page says so once it stays silent.
    assert page.evaluate("document.getElementById('int-quiet-1').textContent") == ""
    page.click("#int-switch-2")
    wait_for("INT2's silence explained", lambda: page.evaluate(
        "document.getElementById('int-quiet-2').textContent") == "(no source in the simulation)")
    assert "[[card.interrupt]] with source = 2" in page.evaluate(
        "document.getElementById('log').textContent")
    page.click("#int-switch-2")
    wait_for("INT2 off", lambda: page.evaluate(
        "document.getElementById('int-quiet-2').textContent") == "")
    page.evaluate("document.getElementById('log').replaceChildren()")


def scope_end(page):
    return page.evaluate("scope.chart.data[0][scope.chart.data[0].length - 1]")


def test_pause_freezes_the_chart(page):
    halves = "window.orvexScopeHalves"
    page.click("#scope-pause")
    frozen, seen = scope_end(page), page.evaluate(halves)
    wait_for("more halves", lambda: page.evaluate(halves) >= seen + 3)
    assert scope_end(page) == frozen
    page.click("#scope-pause")
    wait_for("the chart to run on", lambda: scope_end(page) > frozen)


def test_a_clamped_rate_is_told(page):
    def apply(rate):
        page.evaluate(f"document.getElementById('scope-rate').value = '{rate}'")
        page.click("#scope-apply")

    note = "document.getElementById('scope-rate-note').textContent"
    assert page.evaluate(note) == ""
    apply(900000)
    told = wait_for("the clamp", lambda: page.evaluate(note))
    assert told.startswith("rate: 900000 samples/s per channel is above the card's top rate for "
                           f"{len(CHANNELS)} channel(s)")
    assert "clamped to" in told
    assert told in page.evaluate("document.getElementById('log').textContent")
    apply(1280)
    wait_for("the rate asked", lambda: page.evaluate(note) == "")
    page.evaluate("document.getElementById('log').replaceChildren()")


def test_apply_changes_the_channels(page):
    def select(channels):
        for c in range(16):
            box = f"document.getElementById('ai-select-{c}').checked"
            if page.evaluate(box) != (c in channels):
                page.click(f"#ai-select-{c}")
        page.click("#scope-apply")

    rows = "[...document.querySelectorAll('#scope-stats tbody tr')].map((r) => r.id)"
    select([2, 5])
    wait_for("two channels", lambda: page.evaluate(rows) == ["ai-2", "ai-5"])
    wait_for("their samples", lambda: stats(page, 2)[1] == pytest.approx(staircase(2)[0], abs=1e-4))
    select(CHANNELS)
    wait_for("all channels again", lambda: page.evaluate(rows) == [f"ai-{c}" for c in CHANNELS])
    # A chart's window full for the screenshot.
    wait_for("2 s on the chart", lambda: (scope_end(page) or 0) >= 2.0)


WIDTHS = [1280, 1024, 800]
ONE_ROW = ("[...document.querySelectorAll('.port')].every((row) => new Set("
           "[...row.querySelectorAll('.lamp')].map((l) => Math.round(l.getBoundingClientRect().top))"
           ").size === 1)")
NO_OVERFLOW = "document.documentElement.scrollWidth <= document.documentElement.clientWidth"


def at_widths(page, check):
    try:
        for width in WIDTHS:
            page.send("Emulation.setDeviceMetricsOverride", width=width, height=1000,
                      deviceScaleFactor=1, mobile=False)
            assert page.evaluate(check), width
    finally:
        page.send("Emulation.clearDeviceMetricsOverride")


def test_lamps_keep_one_row_at_common_widths(page, tmp_path):
    at_widths(page, f"{ONE_ROW} && {NO_OVERFLOW}")
    # 32-line ports too (an H510).
    config = tmp_path / "h510.toml"
    config.write_text('[[card]]\ntype = "CARD_H510"\n')
    wide = Panel.__new__(Panel)
    wide.process = subprocess.Popen(
        [str(ORVEX), "--simulated", str(config), "panel", "--card", "CARD_H510"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = wide.process.stdout.readline()
        assert " at http://127.0.0.1:" in line, line + wide.process.stderr.read()
        browser = Browser()
        try:
            browser.send("Page.navigate", url=line.split(" at ", 1)[1].split()[0])
            wait_for("the H510's ports", lambda: browser.evaluate(
                "document.querySelectorAll('#di-0 .lamp').length") == 32)
            at_widths(browser, f"{ONE_ROW} && {NO_OVERFLOW}")
            screenshot(browser, "panel-h510-800.png", 800)
        finally:
            browser.close()
    finally:
        wide.stop()


def screenshot(page, name, width):
    """The whole page laid out at `width`, as a PNG artefact."""
    height = page.evaluate("document.documentElement.scrollHeight")
    page.send("Emulation.setDeviceMetricsOverride", width=width, height=height,
              deviceScaleFactor=1, mobile=False)
    try:
        shot = page.send("Page.captureScreenshot", format="png")
    finally:
        page.send("Emulation.clearDeviceMetricsOverride")
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    path = ARTEFACTS / name
    path.write_bytes(base64.b64decode(shot["data"]))
    return path


def test_screenshot_and_stop(panel, page):
    assert page.console == []
    path = screenshot(page, "panel.png", 1280)
    assert path.stat().st_size > 10000
    code, out, err = panel.stop()
    assert code == 0, err
    assert "stopped; acquisition cleared, card released" in out
    wait_for("the page to see the tool go", lambda: page.evaluate(
        "document.getElementById('connection').textContent") == "disconnected")
