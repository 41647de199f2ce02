#!/usr/bin/env python3
"""Writes dotnet/OrvexIO/NativeMethods.g.cs from the public headers and the project's version.

The C# binding never restates the headers by hand: the P/Invoke declarations of the exported
calls, the constants, the status texts and the catalogue's facts come from include/orvex-io.h,
orvex-io-status.h, orvex-io-catalog.h and CMakeLists.txt, as scripts/headers.py (the parser of
every generator) reads them. Run it after changing any of them; the drift test fails until the
file is written again:

    python3 dotnet/tools/generate.py
"""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
TARGET = ROOT / "dotnet" / "OrvexIO" / "NativeMethods.g.cs"
sys.path.insert(0, str(ROOT / "scripts"))
import headers as header  # noqa: E402  (the shared parser; this file only spells it in C#)

# C type -> (C# parameter spelling, bytes on the 32-bit stdcall stack).
VALUE_TYPES = {
    "CardHandle": ("ushort", 4), "CardType": ("ushort", 4), "uint16_t": ("ushort", 4),
    "int16_t": ("short", 4), "uint32_t": ("uint", 4), "int32_t": ("int", 4),
    "uint8_t": ("byte", 4), "double": ("double", 8),
    "void*": ("IntPtr", 4), "const void*": ("IntPtr", 4), "OrvexWindow": ("IntPtr", 4),
    "const char*": ("[MarshalAs(UnmanagedType.LPStr)] string", 4),
    "OrvexCallback": ("InterruptCallback", 4),
    "const uint16_t*": ("[In] ushort[]", 4),
    "uint8_t*": ("out byte", 4), "uint16_t*": ("out ushort", 4), "int16_t*": ("out short", 4),
    "uint32_t*": ("out uint", 4), "double*": ("out double", 4), "OrvexHandle*": ("out IntPtr", 4),
}
# Pointers that are buffers rather than single results.
OVERRIDES = {
    ("DIO_SetDualInterrupt", "events"): ("[Out] IntPtr[]", 4),  # two handles
    ("AI_ContVScale", "voltages"): ("IntPtr", 4),  # the caller's (pinned) array of volts
}
RESULTS = {"StatusCode": "short"}
SIM_TYPES = {"uint8_t*": "[Out] byte[]"}  # the describe reply's buffer
KEYWORDS = {"event", "object", "string", "params", "checked", "fixed", "lock", "out", "ref"}


def identifier(name):
    return "@" + name if name in KEYWORDS else name


def parameter(call, ctype, name):
    spelled = OVERRIDES.get((call, name)) or VALUE_TYPES.get(ctype)
    if spelled is None:
        raise SystemExit(f"{call}: no C# spelling for {ctype!r}; add it to VALUE_TYPES")
    return spelled


def stack_bytes(call, params):
    return sum(parameter(call, ctype, name)[1] for ctype, name in params)


def _switch(signature, cases, default, indent="        "):
    """A static method that switches over its argument: cases [(label, value text)]."""
    out = [f"{indent}{signature}", f"{indent}{{", f"{indent}    switch (key)", f"{indent}    {{"]
    out += [f"{indent}        case {label}: return {value};" for label, value in cases]
    out += [f"{indent}        default: return {default};", f"{indent}    }}", f"{indent}}}"]
    return out


def catalog_facts(found):
    """The catalogue's device names, top rates, counter numbering and range spans."""
    def card(name):
        return "CardType." + name[len("CARD_"):]

    rows = [row for row in found.cards if row[0] != "CARD_NONE"]
    out = ["    /// <summary>The catalogue's facts of each card type and range "
           "(orvex-io-catalog.h), for descriptions and hints.</summary>",
           "    public static partial class CatalogFacts", "    {"]
    out += ["        /// <summary>The middle of the type's device path "
            "(\\\\.\\NAME W board).</summary>"]
    out += _switch("public static string DeviceName(CardType key)",
                   [(card(n), f'"{device}"') for n, device, _, _, _ in rows], "null")
    out += ["", "        /// <summary>The type's top sample rate (all channels together), "
            "or null for a type without a timer.</summary>"]
    out += _switch("public static double? MaxRate(CardType key)",
                   [(card(n), f"{rate!r}") for n, _, rate, _, _ in rows if rate > 0], "null")
    out += ["", "        /// <summary>The number of the type's first counter.</summary>"]
    out += _switch("public static int FirstCounter(CardType key)",
                   [(card(n), str(first)) for n, _, _, first, _ in rows if first != 0], "0")
    out += ["", "        /// <summary>A range's span in volts, low then high; null for an "
            "unknown code.</summary>"]
    out += _switch("public static double[] RangeSpan(ushort key)",
                   [(str(dict(found.ranges)[name]), f"new[] {{ {low!r}, {high!r} }}")
                    for name, low, high in found.range_spans], "null")
    out += ["    }", ""]
    return out


def info_layout(found):
    """The describe reply's layout (src/core/layouts.h) as offsets the binding decodes by."""
    layout = found.info_layout

    def fields(name, entries):
        items = ", ".join(f'new InfoField("{n}", {o}, {w}, {"true" if s else "false"})'
                          for n, o, w, s in entries)
        return [f"        public static readonly InfoField[] {name} = {{ {items} }};"]

    out = ["    /// <summary>The driver's describe reply: the request and its fields.</summary>",
           "    public static partial class InfoLayout", "    {",
           f"        public const uint DescribeCode = 0x{found.control_codes['describe'][0]:08X};",
           f"        public const int Size = {layout.size};",
           f"        public const int NameWidth = {layout.name_width};",
           f"        public const int CapsSize = {layout.caps_size};",
           f"        public const int RangeBase = {layout.range_base};",
           f"        public const int RangeSize = {layout.range_size};",
           f"        public const int RangeSlots = {layout.range_slots};"]
    out += fields("Fields", layout.fields)
    out += fields("CapsFields", layout.caps_fields)
    out += fields("RangeFields", layout.range_fields)
    families = ", ".join(f'"{name}"' for name, _ in layout.families)
    bases = ", ".join(str(base) for _, base in layout.families)
    out += [f"        public static readonly string[] Families = {{ {families} }};",
            f"        public static readonly int[] FamilyBases = {{ {bases} }};"]
    caps = ", ".join(f"{name} = {value}" for name, value in found.caps)
    out += ["    }", "", "    /// <summary>The capability flags of a family.</summary>",
            "    [Flags]", "    public enum Caps : ushort", "    {", f"        {caps}", "    }", ""]
    return out


def simulated_calls(found):
    """The simulated library's own calls: absent from ORVEX-IO.dll, so in a class of their own."""
    out = ["    /// <summary>The calls only the simulated library exports "
           "(orvex-io-sim.h).</summary>",
           "    public static class SimulatedMethods", "    {"]
    for name, result, params in found.sim_calls:
        args = ", ".join(f"{SIM_TYPES.get(t) or parameter(name, t, n)[0]} {identifier(n)}"
                         for t, n in params)
        out += ["        [DllImport(NativeMethods.Library, CallingConvention = "
                "CallingConvention.StdCall, ExactSpelling = true)]",
                f"        public static extern {RESULTS[result]} {name}({args});"]
    out += ["    }", ""]
    return out


def render(root=ROOT):
    found = header.load(root)
    out = [
        "// Generated by dotnet/tools/generate.py from the public headers: do not edit.",
        "using System;",
        "using System.Runtime.InteropServices;",
        "",
        "namespace OrvexIO",
        "{",
        "    /// <summary>The notification callback: no arguments, stdcall.</summary>",
        "    [UnmanagedFunctionPointer(CallingConvention.StdCall)]",
        "    public delegate void InterruptCallback();",
        "",
        "    /// <summary>The exported calls of ORVEX-IO.dll, one to one.</summary>",
        "    public static class NativeMethods",
        "    {",
        '        public const string Library = "ORVEX-IO";',
        f'        public const string Version = "{found.version}";',
    ]
    for name, result, params in found.calls:
        args = ", ".join(f"{parameter(name, t, n)[0]} {identifier(n)}" for t, n in params)
        out += [
            "",
            f"        // {name}@{stack_bytes(name, params)}",
            "        [DllImport(Library, CallingConvention = CallingConvention.StdCall, "
            "ExactSpelling = true)]",
            f"        public static extern {RESULTS[result]} {name}({args});",
        ]
    out += ["    }", ""]
    out += simulated_calls(found)
    for enum_name, prefix, table in (("CardType", "CARD_", found.card_types),
                                     ("InputRange", "RANGE_", found.ranges)):
        out += [f"    public enum {enum_name} : ushort", "    {"]
        out += [f"        {n[len(prefix):]} = {v}," for n, v in table]
        out += ["    }", ""]
    wide = [card for card, _, _, _, samples in found.cards if samples == "WORDS"]
    out += ["    /// <summary>What the library ties to card types (orvex-io-catalog.h).</summary>",
            "    public static class Catalog",
            "    {",
            "        /// <summary>Whether the type's analog-input samples are 32-bit words, "
            "whatever the driver reports.</summary>",
            "        public static bool WideSamples(CardType type)",
            "        {",
            "            switch (type)",
            "            {"]
    out += [f"                case CardType.{card[len('CARD_'):]}:" for card in wide]
    out += ["                    return true;",
            "                default:",
            "                    return false;",
            "            }",
            "        }"]
    out += ["",
            "        /// <summary>The range's span in volts, { low, high }.</summary>",
            "        public static double[] RangeSpan(InputRange range)",
            "        {",
            "            switch (range)",
            "            {"]
    out += [f"                case InputRange.{name[len('RANGE_'):]}: return new[] {{ {low!r}, {high!r} }};"
            for name, low, high in found.range_spans]
    out += ["                default: throw new ArgumentOutOfRangeException(\"range\");",
            "            }",
            "        }"]
    forms, probes = found.volt_forms
    out += ["",
            "        /// <summary>The forms of a range's conversion (tools/volt_forms.h): mask, "
            "signed (1), shift, offset, the raw value of code 1.</summary>",
            "        public static readonly int[][] VoltForms =",
            "        {"]
    out += ["            new[] { " + ", ".join(str(v) for v in form) + " }," for form in forms]
    out += ["        };",
            "        /// <summary>The raw values that tell the forms apart.</summary>",
            "        public static readonly uint[] VoltProbes = { "
            + ", ".join(f"0x{raw:04X}" for raw in probes) + " };"]
    out += ["    }", ""]
    out += catalog_facts(found)
    out += info_layout(found)
    codes = dict(found.errors)
    codes["NO_ERROR"] = 0
    entries = found.status
    out += ["    public enum Status : short", "    {"]
    out += [f"        {n} = {codes[n]}," for n, _ in entries]
    out += ["    }", "", "    public static partial class StatusText", "    {"]
    out += ["        static string NameOf(short code)", "        {", "            switch (code)",
            "            {"]
    out += [f'                case {codes[n]}: return "{n}";' for n, _ in entries]
    out += ['                default: return "DRIVER_STATUS";', "            }", "        }", ""]
    out += ["        static string MessageOf(short code)", "        {", "            switch (code)",
            "            {"]
    out += [f"                case {codes[n]}: return \"{s}\";" for n, s in entries]
    out += [f'                default: return "{found.driver_status_message}";',
            "            }", "        }", "    }", "}", ""]
    return "\n".join(out)


if __name__ == "__main__":
    sys.exit(header.write_or_check(TARGET, render(), sys.argv[1:], "dotnet/tools/generate.py"))
