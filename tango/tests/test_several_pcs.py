"""Three "PCs" (network namespaces on a bridge), each with a server of two simulated cards, one
central database and one client: every half of every card arrives once, in order."""
import pytest

from rig import Rig, namespaces_unavailable, stream_all

reason = namespaces_unavailable()
pytestmark = pytest.mark.skipif(reason is not None,
                                reason=f"network namespaces cannot be made here: {reason}")


def test_every_half_of_every_card_arrives_once_in_order():
    rig = Rig(pcs=3)
    try:
        counters, samples, _, proxies = stream_all(rig, "0-3", 40000, 4000, halves=20)
        for name, received in counters.items():
            assert received[:20] == list(range(1, 21)), (name, received)
            assert len(set(received)) == len(received), name
            assert proxies[name].read_attribute("HalvesLost").value == 0, name
            assert samples[name] >= 20 * 4000, name
    finally:
        rig.close()
