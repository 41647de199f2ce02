"""OrvexDS with a Tango database: a private MariaDB and DataBaseds on loopback ports, servers
registered and found by device name, a wrong card type in the properties."""

import pytest
import tango
from tango import DevState

from services import PYTHON, DataBaseds, MariaDB, Process, server_env, stop_all, wait_for


@pytest.fixture(scope="module")
def database():
    started = []
    try:
        started.append(MariaDB())
        started.append(DataBaseds(started[0]))
        yield started[1]
    finally:
        stop_all(started)


def _run(args, databaseds, name):
    env = server_env(extra={"TANGO_HOST": databaseds.host_port})
    return Process([PYTHON, "-m", "orvexio_tango"] + args + ["--host", "127.0.0.1"], env=env,
                   name=name)


def _ready(process):
    wait_for(lambda: "Ready to accept request" in process.log() or process.proc.poll() is not None,
             30, process.name)
    assert process.proc.poll() is None, process.log()


def test_a_server_registers_itself_and_is_found_by_name(database, monkeypatch):
    server = _run(["K710_2", "0"], database, "k710")
    try:
        _ready(server)
        monkeypatch.setenv("TANGO_HOST", database.host_port)
        db = database.database()
        assert "orvex/k710_2_0/k710_2_0" in db.get_device_exported("orvex/*").value_string
        assert list(db.get_device_property("orvex/k710_2_0/k710_2_0", "CardType")["CardType"]) == \
            ["K710_2"]
        device = tango.DeviceProxy(f"tango://{database.host_port}/orvex/k710_2_0/k710_2_0")
        assert device.state() == DevState.ON
        assert abs(device.read_attribute("AI0").value - 1.25) < 1e-3
        # Scalars are polled, with archive events for an archiver to subscribe to.
        assert device.is_attribute_polled("AI0")
        assert device.get_attribute_config_ex("AI0")[0].events.arch_event.archive_period == "10000"
    finally:
        server.close()


def test_an_instance_runs_the_devices_the_database_gives_it(database):
    db = database.database()
    devices = {"orvex/rig/k780": ("K780_1", 0), "orvex/rig/wrong": ("K999", 0),
               "orvex/rig/h521": ("H521", 0)}
    for name, (card_type, board) in devices.items():
        info = tango.DbDevInfo()
        info.name, info._class, info.server = name, "OrvexDS", "OrvexDS/rig"
        db.add_device(info)
        db.put_device_property(name, {"CardType": [card_type], "Board": [str(board)]})
    server = _run(["rig"], database, "rig")
    try:
        _ready(server)
        url = f"tango://{database.host_port}/"
        assert tango.DeviceProxy(url + "orvex/rig/k780").state() == DevState.ON
        assert tango.DeviceProxy(url + "orvex/rig/h521").state() == DevState.ON
        wrong = tango.DeviceProxy(url + "orvex/rig/wrong")
        assert wrong.state() == DevState.FAULT
        assert "unknown card type 'K999'" in wrong.status()
    finally:
        server.close()
