"""Status codes as exceptions."""
from . import _generated

_BY_VALUE = {value: (name, sentence) for name, (value, sentence) in _generated.STATUS.items()}


def status_name(code: int) -> str:
    """The symbolic name of a status code, or "DRIVER_STATUS" for a driver's status word."""
    return _BY_VALUE.get(code, ("DRIVER_STATUS", None))[0]


def status_message(code: int) -> str:
    """The sentence that explains a status code (as in orvex-io-status.h)."""
    entry = _BY_VALUE.get(code)
    return entry[1] if entry else _generated.DRIVER_STATUS_MESSAGE


class OrvexError(Exception):
    """A call of the library returned a status other than NO_ERROR.

    ``code`` is the status (a library code or the driver's status word), ``name`` and
    ``message`` its name and sentence, ``call`` the exported call that returned it, ``hint``
    what would work instead (or None).
    """

    def __init__(self, code, call=None, hint=None):
        self.code = int(code)
        self.name = status_name(self.code)
        self.message = status_message(self.code)
        self.call = call
        self.hint = hint
        super().__init__(str(self))

    def __str__(self):
        where = f"{self.call}: " if self.call else ""
        if self.name == "DRIVER_STATUS":
            word = self.code & 0xFFFF
            text = f"{where}{self.name} {self.code} (0x{word:04X}): {self.message}"
        else:
            text = f"{where}{self.name} ({self.code}): {self.message}"
        return f"{text}; {self.hint}" if self.hint else text

    def __reduce__(self):
        return (type(self), (self.code, self.call, self.hint))


class DataLostError(Exception):
    """A stream lost data: halves overwritten before they were taken (``lost``) or taken
    after the card had begun overwriting them (``late``); ``taken`` halves of ``half``
    samples were delivered."""

    def __init__(self, taken, lost, late, half):
        self.taken, self.lost, self.late, self.half = taken, lost, late, half
        parts = []
        if lost:
            parts.append(f"{lost} halves ({lost * half} samples) overwritten before transfer")
        if late:
            parts.append(f"{late} halves transferred late (partly overwritten)")
        super().__init__(f"data lost after {taken} halves: " + ", ".join(parts) +
                         '; take halves faster, make them larger, or pass on_lost="count"')

    def __reduce__(self):
        return (type(self), (self.taken, self.lost, self.late, self.half))


def check(code: int, call: str) -> None:
    """Raises OrvexError for any status other than NO_ERROR."""
    if code != 0:
        raise OrvexError(code, call)
