"""Acquire four channels at 100,000 samples/s and plot them with matplotlib (saved as PNG).

    python3 acquire_plot.py [output.png]
"""
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import numpy as np

import orvexio

RATE = 100_000.0  # samples per second, all channels together
CHANNELS = [0, 1, 2, 3]
output = sys.argv[1] if len(sys.argv) > 1 else "acquire.png"

with orvexio.Card("K780_1") as card:
    volts = card.acquire(CHANNELS, "BI_5V", scans=2000, rate=RATE)  # shape (2000, 4)

time = np.arange(volts.shape[0]) * len(CHANNELS) / RATE
figure, axes = plt.subplots(figsize=(8, 4))
for column, channel in enumerate(CHANNELS):
    axes.plot(time * 1e3, volts[:, column], label=f"channel {channel}")
axes.set_xlabel("time (ms)")
axes.set_ylabel("voltage (V)")
axes.set_title(f"CARD_K780_1, {RATE / len(CHANNELS):.0f} samples/s per channel")
axes.legend(loc="upper right")
figure.tight_layout()
figure.savefig(output, dpi=100)
print(f"wrote {output}: {volts.shape[0]} scans of {len(CHANNELS)} channels")
