"""Stream two channels double-buffered into a .npy file, with a progress line.

A half overwritten before it was taken, or taken too late, stops the stream with
orvexio.DataLostError (pass on_lost="count" to the stream to count such halves instead).

    python3 stream_to_file.py [halves] [output.npy]
"""
import sys

import numpy as np

import orvexio

halves = int(sys.argv[1]) if len(sys.argv) > 1 else 20
output = sys.argv[2] if len(sys.argv) > 2 else "stream.npy"
HALF = 10_000  # samples per half, both channels together

with orvexio.Card("K780_1") as card, open(output, "wb") as file:
    taken = []
    with card.stream([0, 1], "BI_5V", half=HALF, rate=100_000.0, halves=halves) as stream:
        for number, half in enumerate(stream, 1):
            taken.append(half)
            print(f"\rhalf {number}/{halves}", end="", flush=True)
    np.save(file, np.concatenate(taken))
print(f"\nwrote {output}: {stream.taken} halves of {HALF} samples, none lost")
