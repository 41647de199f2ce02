"""The examples run to success against the simulated cards, with the output they promise."""
import os
import pathlib
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"


CASES = [
    ("read_channel.py", [], "channel 2: "),
    ("acquire_plot.py", ["{tmp}/acquire.png"], "wrote {tmp}/acquire.png: 2000 scans of 4 channels"),
    ("stream_to_file.py", ["5", "{tmp}/stream.npy"],
     "wrote {tmp}/stream.npy: 5 halves of 10000 samples, "),
    ("interrupt_callback.py", [], "INT1: "),
]


def run_example(library, tmp_path, script, arguments, python=sys.executable, cwd=None,
                environment=()):
    """Runs one example with `python`; `environment` adds (or, with None, removes) variables."""
    arguments = [a.format(tmp=tmp_path) for a in arguments]
    env = dict(os.environ, ORVEXIO_LIBRARY=library._name, MPLBACKEND="Agg")
    for name, value in dict(environment).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    if script == "interrupt_callback.py":
        # Real time: the example waits for its notifications as a program on a card would.
        env["ORVEX_SIM_CONFIG"] = str(EXAMPLES / "interrupts.toml")
    if script == "stream_to_file.py":
        # Real time (every card type, the simulation's default): the stream reckons lost and
        # late halves on the wall clock, as a program on a card does.
        env.pop("ORVEX_SIM_CONFIG", None)
    run = subprocess.run([python, str(EXAMPLES / script), *arguments], env=env, cwd=cwd,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    if script == "acquire_plot.py":
        assert (tmp_path / "acquire.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    return run


@pytest.mark.parametrize("script, arguments, expected", CASES)
def test_example(library, tmp_path, script, arguments, expected):
    run = run_example(library, tmp_path, script, arguments)
    assert expected.format(tmp=tmp_path) in run.stdout
