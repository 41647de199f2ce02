"""A closed object never reaches the library; a card's calls from several threads are safe."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import orvexio
from orvexio import OrvexError, Status


def _refused(call):
    with pytest.raises(OrvexError) as caught:
        call()
    assert caught.value.code == Status.ERR_NOT_REGISTERED and "closed" in str(caught.value)


def test_a_closed_card_and_its_stream_leave_the_next_card_in_the_slot_alone(card_of):
    old = card_of("K710_1")
    stream = old.stream(0, "BI_5V", half=100, rate=10000.0, raw=True)
    old.close()
    new = card_of("K710_1")
    assert new.handle == old.handle  # the lowest free slot: the same handle
    new.write_code(0, 1234)
    acquisition = new.start(0, "BI_5V", scans=200, rate=10000.0)
    _refused(lambda: old.write_volts(0, 5.0))
    _refused(lambda: old.read(0, "BI_5V"))
    _refused(lambda: old.on_interrupt(1, lambda: None))
    stream.close()  # its acquisition went with the release: nothing of the new card's is cleared
    del stream
    old.close()  # idempotent, and never releases the new card
    assert new.volts_to_code(0, 0.0) is not None
    stopped, progress = acquisition.check()
    assert progress > 0 or stopped  # still the new card's running acquisition
    assert acquisition.clear(raw=True).size > 0


# A double-buffered stream on the main thread while other threads read, convert and check the
# same direction of the same card. Without per-direction locks the library's state for that
# card is used from two threads at once and the process dies (heap corruption).
THREADED = textwrap.dedent("""
    import sys, threading
    import orvexio
    card = orvexio.Card(sys.argv[1])
    stop = threading.Event()
    failures = []

    def other():
        try:
            while not stop.is_set():
                try:
                    card.read_raw(1, "BI_5V")
                except orvexio.OrvexError:
                    pass  # the driver may refuse a read while the stream runs: not a fault
                card.scale("BI_5V", 100)
        except BaseException as error:
            failures.append(error)

    threads = [threading.Thread(target=other, daemon=True) for _ in range(2)]
    for thread in threads:
        thread.start()
    try:
        for _ in range(int(sys.argv[2])):
            with card.stream(0, "BI_5V", half=64, rate=100000.0, halves=4, raw=True,
                             on_lost="count") as s:
                for half in s:
                    pass
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    card.close()
    print("ok", failures)
""")


@pytest.mark.parametrize("card_type", ["K710_1", "K780_1"])
def test_threads_sharing_a_card_direction_do_not_corrupt_it(library, tmp_path, card_type):
    script = tmp_path / "threads.py"
    script.write_text(THREADED)
    environment = dict(os.environ, ORVEXIO_LIBRARY=library._name)
    run = subprocess.run([sys.executable, str(script), card_type, "300"], env=environment,
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.strip() == "ok []"


def test_close_waits_for_the_other_threads_calls(card_of):
    import threading
    card = card_of("K780_1")
    errors, done = [], threading.Event()

    def reader():
        while not done.is_set():
            try:
                card.read_raw(0, "BI_5V")
            except OrvexError as error:
                errors.append(error.code)
                return

    thread = threading.Thread(target=reader)
    thread.start()
    card.close()
    done.set()
    thread.join()
    assert set(errors) <= {Status.ERR_NOT_REGISTERED}


def test_callback_errors_keep_the_latest_few_and_a_count(card_of, capfd):
    card = card_of("H521")
    seen = []

    def failing():
        seen.append(len(seen))
        raise ValueError(f"callback {len(seen)} fails")

    card.on_interrupt(1, failing)
    for _ in range(200_000):  # each request lets 1 ms of card time pass; INT1 every 10 ms
        if len(seen) >= 3 * orvexio.card.CALLBACK_ERRORS_KEPT:
            break
        card.read_port(0)
    card.close()
    count = card.callback_error_count
    assert count == len(seen) >= 3 * orvexio.card.CALLBACK_ERRORS_KEPT
    assert len(card.callback_errors) == orvexio.card.CALLBACK_ERRORS_KEPT
    assert str(card.callback_errors[-1]) == f"callback {count} fails"
    printed = capfd.readouterr().err
    assert printed.count("Traceback") == orvexio.card.CALLBACK_ERRORS_KEPT
    assert "only counted" in printed
    assert np.isscalar(count)
