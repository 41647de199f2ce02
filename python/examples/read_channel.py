"""Read one analog-input channel in volts."""
import orvexio

with orvexio.Card("K780_1") as card:
    volts = card.read(2, orvexio.Range.BI_2V5)
    print(f"channel 2: {volts:.4f} V")
