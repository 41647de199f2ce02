"""Where the package looks for ORVEX-IO.dll on Windows, with the platform facts injected."""
import os
import pathlib
import struct

import pytest

from orvexio import _native

X86, X64 = 0x014C, 0x8664
PACKAGE, INSTALLED = r"C:\py\orvexio", r"C:\Program Files (x86)\ORVEX-IO\bin"


def _dll(folder):
    return os.path.join(folder, _native.DLL_NAME)


@pytest.mark.parametrize("dlls, environment, bits, found, where", [
    # ORVEXIO_LIBRARY wins over everything, whatever is installed.
    ({PACKAGE: X86}, {"ORVEXIO_LIBRARY": r"D:\sim\ORVEX-IO-sim.dll"}, 32,
     r"D:\sim\ORVEX-IO-sim.dll", "ORVEXIO_LIBRARY"),
    ({PACKAGE: X86, INSTALLED: X86}, {}, 32, _dll(PACKAGE), "the orvexio package"),
    # A 64-bit Python passes over the package's 32-bit DLL to the installed 64-bit one.
    ({PACKAGE: X86, INSTALLED: X64}, {}, 64, _dll(INSTALLED), "the installed ORVEX-IO"),
    ({r"C:\tools": X86, r"C:\orvex\bin": X64}, {"PATH": r"C:\tools;;C:\orvex\bin"}, 64,
     _dll(r"C:\orvex\bin"), "PATH"),
])
def test_search_order_and_pointer_size(monkeypatch, dlls, environment, bits, found, where):
    monkeypatch.setattr(os, "pathsep", ";")
    result = _native.find_windows_library(
        environment=environment, package_folder=PACKAGE, registry_folders=[INSTALLED],
        pointer_bits=bits, machine_of=lambda path: dlls[os.path.dirname(path)],
        exists=lambda path: os.path.dirname(path) in dlls)
    assert result == (found, where)


@pytest.mark.parametrize("dlls, message", [
    ({PACKAGE: X86, INSTALLED: X86},
     "a 64-bit Python needs the 64-bit ORVEX-IO.dll; found only " + _dll(PACKAGE) + " (32-bit), "),
    ({}, "ORVEX-IO.dll was not found: install ORVEX-IO, install the orvexio wheel"),
])
def test_one_sentence_when_no_dll_fits(dlls, message):
    with pytest.raises(OSError) as caught:
        _native.find_windows_library(
            environment={"PATH": ""}, package_folder=PACKAGE, registry_folders=[INSTALLED],
            pointer_bits=64, machine_of=lambda path: dlls[os.path.dirname(path)],
            exists=lambda path: os.path.dirname(path) in dlls)
    assert str(caught.value).startswith(message)


def _pe(machine, offset=0x80):
    header = bytearray(offset + 6)
    header[:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, offset)
    header[offset:offset + 4] = b"PE\0\0"
    struct.pack_into("<H", header, offset + 4, machine)
    return bytes(header)


@pytest.mark.parametrize("content, machine", [
    (_pe(X86), X86), (_pe(X64, 0xF8), X64), (b"\x7fELF" + bytes(60), None), (b"MZ", None),
    (_pe(X86)[:-3], None),  # cut off in its signature
])
def test_the_pointer_size_is_read_from_the_dll(tmp_path, content, machine):
    path = tmp_path / "ORVEX-IO.dll"
    path.write_bytes(content)
    assert _native.dll_machine(str(path)) == machine


def test_the_built_dlls_header():
    root = pathlib.Path(__file__).resolve().parents[2]  # the Windows builds, where present
    for folder, machine in (("build/windows/dist", X86), ("build/windows-x64/dist", X64)):
        found = sorted((root / folder).rglob("ORVEX-IO.dll"))
        for dll in found:
            assert _native.dll_machine(str(dll)) == machine, dll
