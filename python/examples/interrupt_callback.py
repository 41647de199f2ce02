"""Count INT1 notifications with a Python callback for a moment, then switch it off.

On the simulated library, the cards' interrupt sources fire only where the configuration says
so: examples/interrupts.toml gives the CARD_H521 sources that fire every 10 ms.
"""
import threading

import orvexio

seen = threading.Event()
count = 0


def notified():
    global count
    count += 1  # runs on the library's notification thread
    if count >= 5:
        seen.set()


with orvexio.Card("H521") as card:
    card.on_interrupt(1, notified)
    if not seen.wait(10.0):
        raise SystemExit("no notifications arrived")
    card.interrupt_off(1)
print(f"INT1: {count} notifications")
