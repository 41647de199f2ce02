"""Several "PCs" on one machine: network namespaces on a bridge, one OrvexDS instance with two
simulated cards in each, one database in the host's namespace. Used by the test and the
benchmark."""
import os
import subprocess
import threading

import tango

from services import HERE, PYTHON, DataBaseds, MariaDB, Process, server_env, stop_all, wait_for


def _ip(*args, check=True):
    return subprocess.run(["ip"] + list(args), capture_output=True, text=True, timeout=20,
                          check=check)


def namespaces_unavailable():
    """Why namespaces cannot be made here, or None."""
    probe = f"orvex-probe-{os.getpid()}"
    try:
        result = _ip("netns", "add", probe, check=False)
    except FileNotFoundError:
        return "the ip command is missing (iproute2)"
    if result.returncode != 0:
        return f"ip netns add failed: {result.stderr.strip()}"
    _ip("netns", "del", probe, check=False)
    return None


class Rig:
    """``pcs`` namespaces on a bridge, each with an OrvexDS instance of ``cards``."""

    def __init__(self, pcs=3, config=None, cards=(("K780_1", 0), ("K780_1", 1))):
        tag = os.getpid() % 10000
        self.bridge = f"orvbr{tag}"
        self.net = f"10.{100 + tag % 100}.{tag // 100 % 250}"  # one subnet per test run
        self.host_ip = f"{self.net}.1"
        self.names, self.processes, self.devices = [], [], []
        self.pcs = pcs
        self.cards = cards
        self.config = config or os.path.join(HERE, "rig.toml")
        try:
            self._network()
            self.processes.append(MariaDB())
            self.databaseds = DataBaseds(self.processes[0], host=self.host_ip)
            self.processes.append(self.databaseds)
            self._servers()
        except BaseException:
            self.close()
            raise

    def _network(self):
        _ip("link", "add", self.bridge, "type", "bridge")
        _ip("addr", "add", f"{self.host_ip}/24", "dev", self.bridge)
        _ip("link", "set", self.bridge, "up")
        for pc in range(1, self.pcs + 1):
            name = f"orvex-pc{pc}-{os.getpid()}"
            veth, peer = f"orv{pc}h{os.getpid() % 100000}", f"orv{pc}n{os.getpid() % 100000}"
            _ip("netns", "add", name)
            self.names.append(name)
            _ip("link", "add", veth, "type", "veth", "peer", "name", peer)
            _ip("link", "set", veth, "master", self.bridge, "up")
            _ip("link", "set", peer, "netns", name)
            _ip("-n", name, "addr", "add", f"{self.net}.{10 + pc}/24", "dev", peer)
            _ip("-n", name, "link", "set", peer, "up")
            _ip("-n", name, "link", "set", "lo", "up")

    def _servers(self):
        db = self.databaseds.database()
        started = []
        for pc, namespace in enumerate(self.names, start=1):
            for card_type, board in self.cards:
                name = f"orvex/pc{pc}/{card_type}_{board}".lower()
                info = tango.DbDevInfo()
                info.name, info._class, info.server = name, "OrvexDS", f"OrvexDS/pc{pc}"
                db.add_device(info)
                db.put_device_property(name, {"CardType": [card_type], "Board": [str(board)],
                                              "PollingPeriod": ["0"]})
                self.devices.append(name)
            env = server_env(self.config, {"TANGO_HOST": f"{self.host_ip}:{self.databaseds.port}"})
            server = Process([PYTHON, "-m", "orvexio_tango", f"pc{pc}", "--host",
                              f"{self.net}.{10 + pc}"], env=env,
                             prefix=["ip", "netns", "exec", namespace], name=f"pc{pc}")
            self.processes.append(server)
            started.append(server)
        for server in started:
            wait_for(lambda s=server: "Ready to accept request" in s.log()
                     or s.proc.poll() is not None, 60, server.name)
            if server.proc.poll() is not None:
                raise RuntimeError(f"{server.name} exited:\n{server.log()}")

    def proxy(self, name):
        return tango.DeviceProxy(f"tango://{self.host_ip}:{self.databaseds.port}/{name}")

    def close(self):
        stop_all(self.processes)
        for name in self.names:
            _ip("netns", "del", name, check=False)
        _ip("link", "del", self.bridge, check=False)


def stream_all(rig, channels, rate, half, halves, raw=True, timeout=60):
    """Starts every card of the rig, collects the data-ready counters and the sizes of the
    change events until each card delivered ``halves`` halves, stops them. Returns
    {device: [counters]}, {device: samples received} and the seconds it took."""
    import time

    counters = {name: [] for name in rig.devices}
    samples = {name: 0 for name in rig.devices}
    done = threading.Event()
    lock = threading.Lock()
    attribute = "HalfRaw" if raw else "Half"
    proxies, ids = {}, []

    def ready(name):
        def callback(event):
            if event.err:
                return
            with lock:
                counters[name].append(event.ctr)
                if all(len(c) >= halves for c in counters.values()):
                    done.set()
        return callback

    def changed(name):
        def callback(event):
            if not event.err and event.attr_value is not None and event.attr_value.value is not None:
                with lock:
                    samples[name] += event.attr_value.value.size
        return callback

    for name in rig.devices:
        device = rig.proxy(name)
        device.set_timeout_millis(10000)
        device.write_attribute("StreamChannels", channels)
        device.write_attribute("StreamRate", float(rate))
        device.write_attribute("StreamHalfSize", int(half))
        device.write_attribute("StreamRaw", raw)
        ids.append((device, device.subscribe_event(attribute, tango.EventType.DATA_READY_EVENT,
                                                   ready(name))))
        ids.append((device, device.subscribe_event(attribute, tango.EventType.CHANGE_EVENT,
                                                   changed(name))))
        proxies[name] = device
    started = time.monotonic()
    for device in proxies.values():
        device.command_inout("Start")
    finished = done.wait(timeout)
    elapsed = time.monotonic() - started
    for device in proxies.values():
        device.command_inout("Stop")
    for device, i in ids:
        device.unsubscribe_event(i)
    if not finished:
        raise TimeoutError(f"halves after {timeout} s: { {n: len(c) for n, c in counters.items()} }")
    return counters, samples, elapsed, proxies


def server_pids(rig):
    return [p.proc.pid for p in rig.processes if p.name.startswith("pc")]
