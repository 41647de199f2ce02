"""Interrupt callbacks from the library's notification threads."""
import gc
import threading

import pytest

POLLS = 200_000  # a bound for a hung thread, not a pace: each poll lets 1 ms of card time pass


def pump(card, event):
    """Lets simulated time pass, one request at a time, until the event is set.

    On the virtual clock the sources fire only as requests advance it (every 10 ms of card
    time); the callbacks run on the library's threads while this one polls.
    """
    for _ in range(POLLS):
        if event.is_set():
            return True
        card.read_port(0)
    return event.is_set()


class Counter:
    def __init__(self, fail_first=0):
        self.calls = 0
        self.fail_first = fail_first
        self.lock = threading.Lock()
        self.reached = threading.Event()
        self.target = 3

    def __call__(self):
        with self.lock:
            self.calls += 1
            if self.calls >= self.target:
                self.reached.set()
            if self.calls <= self.fail_first:
                raise ValueError(f"callback {self.calls} fails")


def test_callbacks_are_delivered_and_stop_when_switched_off(card_of):
    card = card_of("H521")
    counter = Counter()
    card.on_interrupt(1, counter)
    gc.collect()  # the callback object is the card's: a collection must not free it
    assert pump(card, counter.reached)
    card.interrupt_off(1)
    with counter.lock:
        seen = counter.calls
    # Switching off joined the thread: no callback can come after it.
    counter.target = seen + 1
    card.on_interrupt(2, lambda: None)
    card.interrupt_off(2)
    assert counter.calls == seen


def test_an_exception_in_the_callable_is_reported_and_delivery_goes_on(card_of, capfd):
    card = card_of("H521")
    counter = Counter(fail_first=2)
    counter.target = 4
    card.on_interrupt(1, counter)
    assert pump(card, counter.reached)
    card.close()  # release stops the thread too
    assert [str(e) for e in card.callback_errors[:2]] == ["callback 1 fails", "callback 2 fails"]
    assert "ValueError: callback 1 fails" in capfd.readouterr().err


def test_interrupt_source_must_be_1_or_2(card_of):
    with pytest.raises(ValueError):
        card_of("H521").on_interrupt(3, lambda: None)
