"""A PyTango client of OrvexDS: reads a channel, then takes ten halves as events.

    orvex-tango K780_1 0 --nodb --port 10000 &
    python3 tango/examples/client.py tango://127.0.0.1:10000/orvex/k780_1_0/k780_1_0#dbase=no

With a database, name the device alone (TANGO_HOST=host:port): orvex/k780_1_0/k780_1_0.
"""
import sys
import threading

import tango

card = tango.DeviceProxy(sys.argv[1])
print(f"{card.name()}: {card.state()}, AI0 = {card.AI0:.4f} V")

card.StreamChannels, card.StreamRate, card.StreamHalfSize = "0-3", 100_000, 20_000
halves = threading.Semaphore(0)
last = [0]


def on_half(event):
    # event.ctr numbers the halves from 1; one may come twice just after subscribing.
    if not event.err and event.ctr > last[0]:
        last[0] = event.ctr
        print(f"half {event.ctr}: {card.HalvesTaken} taken, {card.HalvesLost} lost")
        halves.release()


subscription = card.subscribe_event("Half", tango.EventType.DATA_READY_EVENT, on_half)
card.Start()
for _ in range(10):
    halves.acquire(timeout=10)
card.Stop()
card.unsubscribe_event(subscription)
volts = card.Half  # the last half: scans x channels, in volts
print(f"last half: {volts.shape[0]} scans x {volts.shape[1]} channels, mean {volts.mean():.3f} V")
