#!/usr/bin/env python3
"""Prints docs/labview.md with its table of calls regenerated from the public header.

Every exported call, with the Call Library Function Node setting of its return value and of each
parameter, as scripts/headers.py reads the header. The text outside the table markers is copied
unchanged. Fails on a parameter type it has no LabVIEW setting for, so a header change cannot
leave the table silently wrong.

    python3 docs/gen_labview.py include/orvex-io.h docs/labview.md > docs/labview.md.new
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts"))
import headers  # noqa: E402  (the parser of every generator)

BEGIN = "<!-- calls: generated from include/orvex-io.h by docs/gen_labview.py -->"
END = "<!-- calls: end -->"

# The header's pointer parameters that carry arrays; every other pointer is one value.
ARRAYS = {"channels", "ranges", "voltages", "events"}
SCALARS = {"uint8_t": "U8", "uint16_t": "U16", "int16_t": "I16", "uint32_t": "U32",
           "int32_t": "I32", "double": "DBL", "CardHandle": "U16", "CardType": "U16"}


def setting(ctype, name):
    """(type as the node's dialog names it, how it is passed, bytes on the 32-bit stack)."""
    plural = name in ARRAYS
    for c, lv in SCALARS.items():
        if ctype == c:
            return lv, "Value", 8 if c == "double" else 4
        if ctype in (c + "*", "const " + c + "*"):
            if plural:
                return f"Array of {lv}", "Array Data Pointer", 4
            return lv, "Pointer to Value", 4
    if ctype in ("void*", "const void*"):
        return "Array (element type of the samples)", "Array Data Pointer", 4
    if ctype == "const char*":
        return "String", "C String Pointer", 4
    if ctype == "OrvexWindow":
        return "UPtr (window handle, 0 for none)", "Value", 4
    if ctype == "OrvexCallback":
        return "UPtr, always 0", "Value", 4
    if ctype == "OrvexHandle*":
        if plural:
            return "Array of UPtr, 2 elements", "Array Data Pointer", 4
        return "UPtr", "Pointer to Value", 4
    return None


def render(header_text, page):
    begin, end = page.find(BEGIN), page.find(END)
    if begin < 0 or end < 0 or end < begin:
        raise SystemExit("gen_labview: the page lacks the table markers")
    rows = ["", "| # | call | return | parameters (name: type, pass) | stack bytes |",
            "|---|---|---|---|---|"]
    calls = headers.declarations(header_text)
    for n, (name, result, params) in enumerate(calls, 1):
        if result != "StatusCode":
            raise SystemExit(f"gen_labview: {name} returns {result}")
        cells, stack = [], 0
        for ctype, pname in params:
            found = setting(ctype, pname)
            if found is None:
                raise SystemExit(f"gen_labview: {name}: no LabVIEW setting for '{ctype}'")
            lv, passed, size = found
            stack += size
            cells.append(f"`{pname}`: {lv}, {passed}")
        rows.append(f"| {n} | `{name}` | I16 | {'<br>'.join(cells)} | {stack} |")
    rows += ["", f"{len(calls)} calls. Every node: calling convention stdcall (WINAPI), library name "
             "`ORVEX-IO.dll`, function name as in the table (undecorated); the stack bytes are the "
             "`@N` of the call's decorated stdcall name.", "", ""]
    return page[:begin + len(BEGIN)] + "\n".join(rows) + page[end:]


def main(argv):
    if len(argv) != 3:
        print("usage: gen_labview.py <orvex-io.h> <labview.md>", file=sys.stderr)
        return 2
    header, page = (pathlib.Path(p).read_text() for p in argv[1:])
    sys.stdout.write(render(header, page))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
