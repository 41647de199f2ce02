"""The C# declarations against the header and the DLL's .def: nothing may drift."""
import pathlib
import re
import runpy
import types

ROOT = pathlib.Path(__file__).resolve().parents[2]
generate = types.SimpleNamespace(**runpy.run_path(str(ROOT / "dotnet" / "tools" / "generate.py")))


def test_generated_declarations_are_current():
    # A changed declaration, constant, status sentence or version fails here until
    # dotnet/tools/generate.py is run again.
    target = ROOT / "dotnet" / "OrvexIO" / "NativeMethods.g.cs"
    assert target.read_text() == generate.render(ROOT)


def test_stack_bytes_match_the_def_file():
    header = (ROOT / "include" / "orvex-io.h").read_text()
    declared = {name: params for name, _, params in generate.header.declarations(header)}
    exports = dict(re.findall(r"^\s+(\w+)@(\d+)", (ROOT / "windows" / "ORVEX-IO.def").read_text(),
                              re.M))
    assert set(exports) == set(declared)
    for name, params in declared.items():
        assert generate.stack_bytes(name, params) == int(exports[name]), name


def test_every_call_is_one_dllimport_with_stdcall_and_exact_spelling():
    text = (ROOT / "dotnet" / "OrvexIO" / "NativeMethods.g.cs").read_text()
    imports = re.findall(r"\[DllImport\(Library, CallingConvention = CallingConvention\.StdCall, "
                         r"ExactSpelling = true\)\]\s+public static extern short (\w+)\(", text)
    header = (ROOT / "include" / "orvex-io.h").read_text()
    assert len(imports) == len(set(imports)) == len(generate.header.declarations(header))
