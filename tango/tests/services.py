"""The services the server's tests start themselves, each on loopback ports, bounded in time
and stopped: the device server, a private MariaDB with the Tango schema, DataBaseds."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import tango

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
TANGO_SQL = "/usr/share/dbconfig-common/data/tango-db/install/mysql"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if predicate():
                return
        except Exception:  # noqa: BLE001 - not up yet
            pass
        time.sleep(0.05)
    raise TimeoutError(f"{what} not ready within {timeout} s")


def server_env(config=None, extra=None):
    env = dict(os.environ)
    env.update(ORVEXIO_LIBRARY=os.path.join(ROOT, "build/default/libORVEX-IO-sim.so"),
               PYTHONPATH=os.pathsep.join([os.path.join(ROOT, "python"),
                                           os.path.join(ROOT, "tango")]),
               PYTHONDONTWRITEBYTECODE="1")
    env["ORVEX_SIM_CONFIG"] = config or os.path.join(HERE, "nodb.toml")
    env.update(extra or {})
    return env


class Process:
    """A child process with its output in a log file; stopped with SIGTERM, then SIGKILL."""

    def __init__(self, args, env=None, prefix=(), name="process"):
        self.log_file = tempfile.NamedTemporaryFile("w+", prefix=f"orvex-{name}-", suffix=".log",
                                                    delete=False)
        self.proc = subprocess.Popen(list(prefix) + list(args), env=env,
                                     stdout=self.log_file, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.name = name

    def log(self):
        self.log_file.flush()
        with open(self.log_file.name) as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)
        return self.proc.returncode

    def close(self):
        self.stop()
        os.unlink(self.log_file.name)


class NodbServer(Process):
    """``orvex-tango CARD BOARD --nodb --port N`` on the simulated library."""

    def __init__(self, card_type, board=0, config=None, prefix=(), host="127.0.0.1"):
        self.port = free_port()
        self.card_type, self.board = card_type, board
        instance = f"{card_type}_{board}".lower()
        self.device_name = f"orvex/{instance}/{instance}"
        super().__init__([PYTHON, "-m", "orvexio_tango", card_type, str(board), "--nodb",
                          "--port", str(self.port), "--host", host],
                         env=server_env(config), prefix=prefix, name=instance)
        self.url = f"tango://{host}:{self.port}/{self.device_name}#dbase=no"
        wait_for(lambda: "Ready to accept request" in self.log() or self.proc.poll() is not None,
                 30, f"server {instance}")
        if self.proc.poll() is not None:
            raise RuntimeError(f"server {instance} exited:\n{self.log()}")

    def proxy(self):
        return tango.DeviceProxy(self.url)


class MariaDB(Process):
    """mysqld on a loopback port with its own data directory and the Tango schema loaded."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvex-mariadb-")
        self.port = free_port()
        self.socket = os.path.join(self.dir, "mysqld.sock")
        data = os.path.join(self.dir, "data")
        user = ["--user=root"] if os.geteuid() == 0 else []
        # A temporary directory of its own: parallel bootstraps in one /tmp trip over each
        # other's temporary tables.
        tmp = os.path.join(self.dir, "tmp")
        os.mkdir(tmp)
        made = subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={data}",
                               f"--tmpdir={tmp}", "--auth-root-authentication-method=normal",
                               "--skip-test-db"] + user,
                              capture_output=True, text=True, timeout=120)
        if made.returncode != 0:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise RuntimeError(f"mariadb-install-db: {made.stdout[-1500:]}{made.stderr[-1500:]}")
        super().__init__(["mariadbd", "--no-defaults", f"--datadir={data}",
                          "--bind-address=127.0.0.1", f"--port={self.port}",
                          f"--socket={self.socket}", f"--tmpdir={tmp}",
                          "--innodb-buffer-pool-size=16M", "--skip-log-bin",
                          f"--pid-file={self.dir}/mysqld.pid"] + user, name="mariadb")
        wait_for(lambda: self.sql("SELECT 1").returncode == 0, 60, "MariaDB")
        script = (f"CREATE DATABASE tango; USE tango; source {TANGO_SQL};\n"
                  "CREATE USER 'tango'@'127.0.0.1' IDENTIFIED BY 'tango';\n"
                  "GRANT ALL ON tango.* TO 'tango'@'127.0.0.1';\n")
        result = self.sql(script, cwd="/usr/share/tango-db")
        if result.returncode != 0:
            raise RuntimeError(f"tango schema: {result.stderr}")

    def sql(self, text, cwd=None):
        return subprocess.run(["mariadb", "--no-defaults", "-uroot", f"--socket={self.socket}"],
                              input=text, capture_output=True, text=True, timeout=120, cwd=cwd)

    def close(self):
        super().close()
        shutil.rmtree(self.dir, ignore_errors=True)


class DataBaseds(Process):
    """The Tango database server over a MariaDB, on a loopback port."""

    def __init__(self, mariadb, host="127.0.0.1", prefix=()):
        self.port = free_port()
        env = dict(os.environ, MYSQL_HOST=f"127.0.0.1:{mariadb.port}", MYSQL_USER="tango",
                   MYSQL_PASSWORD="tango", MYSQL_DATABASE="tango")
        super().__init__(["/usr/lib/tango/DataBaseds", "2", "-ORBendPoint",
                          f"giop:tcp:{host}:{self.port}"], env=env, prefix=prefix,
                         name="databaseds")
        self.host_port = f"{host}:{self.port}"
        wait_for(lambda: tango.Database(host, self.port).get_info(), 30, "DataBaseds")

    def database(self):
        host, port = self.host_port.split(":")
        return tango.Database(host, int(port))


def stop_all(processes):
    for process in reversed(processes):
        try:
            process.close()
        except Exception as error:  # noqa: BLE001 - keep stopping the rest
            print(f"stopping {process.name}: {error}", file=sys.stderr)
