"""The engine's floor for the read benchmark: a bare PyTango device whose one attribute returns
a constant (the same high-level API and dynamic attribute path as OrvexDS)."""
import sys

import tango
from tango.server import Device, run


class Floor(Device):
    def init_device(self):
        super().init_device()
        self.add_attribute(tango.Attr("Value", tango.DevDouble, tango.AttrWriteType.READ),
                           r_meth=self.read_value)
        self.set_state(tango.DevState.ON)

    def read_value(self, attr):
        attr.set_value(1.25)


if __name__ == "__main__":
    port = sys.argv[1]
    run((Floor,), args=["Floor", "bench", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}", "-nodb",
                        "-dlist", "bench/floor/1"])
