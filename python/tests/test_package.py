"""The wheel and the sdist build offline, install into a fresh venv without an index, and every
example runs from the installed package (not from the source tree)."""
import os
import pathlib
import subprocess
import sys
import zipfile

import pytest

from test_examples import CASES, run_example

PYTHON = pathlib.Path(__file__).resolve().parents[1]


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    work = tmp_path_factory.mktemp("package")
    dist = work / "dist"
    subprocess.run([sys.executable, str(PYTHON / "tools" / "build_wheels.py"), str(dist)],
                   check=True, capture_output=True, timeout=600)
    wheels, sdists = sorted(dist.glob("*.whl")), sorted(dist.glob("*.tar.gz"))
    assert [wheel.name.rsplit("-", 3)[1:] for wheel in wheels] == [["py3", "none", "any.whl"]]
    assert len(sdists) == 1
    names = zipfile.ZipFile(wheels[0]).namelist()
    assert {"orvexio/card.py", "orvexio/_generated.py", "orvexio/py.typed"} <= set(names)
    venv = work / "venv"
    # Debian's numpy comes from the system; pip has no index and no network.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=120)
    python = venv / "bin" / "python"
    environment = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    environment.pop("PYTHONPATH", None)
    subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--no-deps",
                    str(wheels[0])], check=True, capture_output=True, env=environment,
                   timeout=300)
    return python, sdists[0]


def test_the_sdist_holds_the_package(installed):
    import tarfile
    names = tarfile.open(installed[1]).getnames()
    assert any(name.endswith("orvexio/card.py") for name in names)
    assert any(name.endswith("pyproject.toml") for name in names)


@pytest.mark.parametrize("script, arguments, expected", CASES)
def test_every_example_runs_from_the_installed_wheel(library, installed, tmp_path, script,
                                                     arguments, expected):
    python, _ = installed
    run = run_example(library, tmp_path, script, arguments, python=str(python), cwd=tmp_path,
                      environment={"PYTHONPATH": None})
    assert expected.format(tmp=tmp_path) in run.stdout


def test_the_venv_imports_the_installed_package(installed, tmp_path):
    python, _ = installed
    environment = dict(os.environ)
    environment.pop("PYTHONPATH", None)
    where = subprocess.run([str(python), "-c", "import orvexio; print(orvexio.__file__)"],
                           cwd=tmp_path, env=environment, capture_output=True, text=True,
                           check=True).stdout.strip()
    assert where.startswith(str(python.parent.parent)), where
