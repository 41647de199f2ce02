"""The tests run the package against the simulated library on its virtual clock."""
import os
import pathlib

import pytest

import orvexio

ROOT = pathlib.Path(__file__).resolve().parents[2]

# The simulated cards of the tests, on the virtual clock: every request lets 1 ms pass, so an
# asynchronous acquisition advances as the test polls it and runs the same way every time.
CONFIG = """
[clock]
mode = "virtual"
step = 0.001

[[card]]
type = "K780_1"
[[card]]
type = "K740_1"
[[card]]
type = "K850_1"
[[card]]
type = "K710_1"
[[card]]
type = "H510"
[[card]]
type = "H521"
# Both interrupt sources raised every 10 ms of simulated time while the driver has them on.
[[card.interrupt]]
source = 1
period = 0.01
[[card.interrupt]]
source = 2
period = 0.01
"""


@pytest.fixture(scope="session")
def library(tmp_path_factory):
    path = os.environ.get("ORVEXIO_LIBRARY") or str(ROOT / "build" / "default" /
                                                    "libORVEX-IO-sim.so")
    if not pathlib.Path(path).exists():
        pytest.exit(f"no simulated library at {path}: build the default preset", returncode=2)
    config = tmp_path_factory.mktemp("sim") / "orvex-sim.toml"
    config.write_text(CONFIG)
    os.environ["ORVEX_SIM_CONFIG"] = str(config)  # read once, when the library is loaded
    return orvexio.load(path)


@pytest.fixture
def card_of(library):
    """card_of(type) registers a card for one test and releases it afterwards."""
    cards = []

    def make(card_type, board=0):
        card = orvexio.Card(card_type, board, library=library)
        cards.append(card)
        return card

    yield make
    for card in cards:
        card.close()
