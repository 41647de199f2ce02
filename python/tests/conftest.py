"""The tests run the package against the simulated library on its virtual clock."""
import ctypes
import os
import pathlib

import pytest

import orvexio

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _simulated_library():
    chosen = os.environ.get("ORVEXIO_LIBRARY")
    if chosen:
        return chosen
    build = ROOT / "build" / "default"
    for name in ("libORVEX-IO-sim.so", "ORVEX-IO-sim.so"):
        if (build / name).exists():
            return str(build / name)
    shim = os.environ.get("ORVEXIO_TEST_SHIM")
    if shim:  # interim: cards installed by a shim next to the development library
        ctypes.CDLL(shim, mode=ctypes.RTLD_GLOBAL)
        return str(build / "ORVEX-IO.so")
    pytest.exit("no simulated library: build the default preset first", returncode=2)


@pytest.fixture(scope="session")
def library():
    return orvexio.load(_simulated_library())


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
