"""Command line: ``orvex-tango CARD_TYPE BOARD [INSTANCE] [--nodb --port N]``.

- ``orvex-tango K780_1 0``: registers server ``OrvexDS/k780_1_0`` with device
  ``orvex/k780_1_0/k780_1_0`` (CardType and Board properties) in the database if it is not
  there yet, and runs it.
- ``orvex-tango INSTANCE``: runs an instance as the database describes it (any number of
  devices; this is how Starter runs it).
- ``--nodb --port N``: no database; one device, the card from the command line.
"""
import argparse
import os
import sys

import tango
from tango.server import run

import orvexio

from . import server


def _is_card_type(word):
    try:
        orvexio.card._card_type(word)
        return True
    except ValueError:
        return False


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    parser = argparse.ArgumentParser(prog="orvex-tango", description=__doc__.splitlines()[0])
    parser.add_argument("words", nargs="+", metavar="CARD_TYPE BOARD [INSTANCE] | INSTANCE")
    parser.add_argument("--nodb", action="store_true", help="run without a Tango database")
    parser.add_argument("--port", type=int, help="the server's port (needed with --nodb)")
    parser.add_argument("--host", default="", help="address to listen on and publish")
    parser.add_argument("--device", help="device name (default orvex/INSTANCE/CARD_BOARD)")
    parser.add_argument("-v", dest="verbose", type=int, default=0, help="Tango trace level")
    options = parser.parse_args(argv)
    words = options.words
    tango_args = []
    if options.port or options.host:
        tango_args += ["-ORBendPoint", f"giop:tcp:{options.host}:{options.port or ''}"]
        if options.host:
            tango_args += ["-ORBendPointPublish", f"giop:tcp:{options.host}:"]
    if options.verbose:
        tango_args.append(f"-v{options.verbose}")
    if _is_card_type(words[0]):
        if len(words) < 2:
            parser.error("give the board after the card type")
        card_type = orvexio.card._card_type(words[0]).name
        board = int(words[1])
        instance = words[2] if len(words) > 2 else f"{card_type}_{board}".lower()
        device = options.device or f"orvex/{instance}/{card_type}_{board}".lower()
        if options.nodb:
            if not options.port:
                parser.error("--nodb needs --port")
            server.DEFAULTS.update(card_type=card_type, board=board)
            tango_args += ["-nodb", "-dlist", device]
        else:
            try:
                register(instance, device, card_type, board)
            except tango.DevFailed as error:
                where = os.environ.get("TANGO_HOST", "not set")
                sys.exit(f"orvex-tango: cannot register {device} in the Tango database "
                         f"(TANGO_HOST {where}): {error.args[-1].desc.strip()}; without a "
                         "database, run with --nodb --port N")
    else:
        if options.nodb:
            parser.error("--nodb needs the card type and board")
        instance = words[0]
    run((server.OrvexDS,), args=["OrvexDS", instance] + tango_args)


def register(instance, device, card_type, board):
    """Adds the server and its device to the database unless they are there."""
    db = tango.Database()
    name = f"OrvexDS/{instance}"
    if device not in db.get_device_name(name, "OrvexDS").value_string:
        info = tango.DbDevInfo()
        info.name, info._class, info.server = device, "OrvexDS", name
        db.add_device(info)
    db.put_device_property(device, {"CardType": [card_type], "Board": [str(board)]})


if __name__ == "__main__":
    main()
