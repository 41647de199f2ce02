"""The tests run the package against the simulated library on its virtual clock."""
import os
import pathlib

import pytest

import orvexio

ROOT = pathlib.Path(__file__).resolve().parents[2]

CONFIG = pathlib.Path(__file__).with_name("orvex-sim.toml")  # the virtual clock


@pytest.fixture(scope="session")
def library():
    path = os.environ.get("ORVEXIO_LIBRARY") or str(ROOT / "build" / "default" /
                                                    "libORVEX-IO-sim.so")
    if not pathlib.Path(path).exists():
        pytest.exit(f"no simulated library at {path}: build the default preset", returncode=2)
    os.environ["ORVEX_SIM_CONFIG"] = str(CONFIG)  # read once, when the library is loaded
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
