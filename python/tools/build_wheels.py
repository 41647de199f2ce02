#!/usr/bin/env python3
"""Builds the orvexio sdist and a wheel offline (Debian's python3-build, no isolation).

Without --dlls the wheel is pure (py3-none-any) and finds the installed shared library. With
--dlls DIR --platform TAG (win32 or win_amd64) the wheel carries that folder's ORVEX-IO.dll and
ORVEX-IO-sim.dll inside the package, where the loader looks first, and is tagged for that
platform only; the sdist never carries a DLL.

--version TEXT gives the packages the build's version text (with its commit) in place of the
one generated into the sources.

Usage: build_wheels.py OUTDIR [--dlls DIR --platform TAG] [--version TEXT]
"""
import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

PYTHON = pathlib.Path(__file__).resolve().parents[1]
DLLS = ("ORVEX-IO.dll", "ORVEX-IO-sim.dll")
PLATFORMS = ("win32", "win_amd64")


def build(source, outdir, *kinds):
    subprocess.run([sys.executable, "-m", "build", "--no-isolation", *kinds, "--outdir",
                    str(outdir), str(source)], check=True, capture_output=True, timeout=300)


def retag(wheel, platform, outdir, work):
    """The wheel again, tagged py3-none-PLATFORM (its files are platform-specific now)."""
    unpacked = work / "unpacked"
    subprocess.run([sys.executable, "-m", "wheel", "unpack", "--dest", str(unpacked),
                    str(wheel)], check=True, capture_output=True, timeout=120)
    (tree,) = unpacked.iterdir()
    (metadata,) = tree.glob("*.dist-info/WHEEL")
    lines = metadata.read_text().splitlines()
    lines = [line for line in lines
             if line and not line.startswith(("Tag:", "Root-Is-Purelib:"))]
    lines += ["Root-Is-Purelib: false", f"Tag: py3-none-{platform}"]
    metadata.write_text("\n".join(lines) + "\n")
    subprocess.run([sys.executable, "-m", "wheel", "pack", "--dest-dir", str(outdir), str(tree)],
                   check=True, capture_output=True, timeout=120)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir", type=pathlib.Path)
    parser.add_argument("--dlls", type=pathlib.Path, help="the folder of the two DLLs")
    parser.add_argument("--platform", choices=PLATFORMS)
    parser.add_argument("--version", help="the version text, 1.1.0-dev+g1a2b3c4 say")
    options = parser.parse_args()
    if (options.dlls is None) != (options.platform is None):
        parser.error("--dlls and --platform go together")
    options.outdir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as temporary:
        work = pathlib.Path(temporary)
        source = work / "source"  # a copy: setuptools leaves build/ and egg-info beside its input
        shutil.copytree(PYTHON, source, ignore=shutil.ignore_patterns(
            "tests", "tools", "__pycache__", "*.pyc", "build", "*.egg-info", "*.dll"))
        if options.version:
            generated = source / "orvexio" / "_generated.py"
            text, count = re.subn(r'^VERSION = ".*"$', f'VERSION = "{options.version}"',
                                  generated.read_text(), flags=re.M)
            assert count == 1, "no VERSION line in _generated.py"
            generated.write_text(text)
        if options.dlls is None:
            build(source, options.outdir, "--sdist", "--wheel")
            return
        build(source, options.outdir, "--sdist")
        for name in DLLS:
            shutil.copy2(options.dlls / name, source / "orvexio" / name)
        plain = work / "plain"
        build(source, plain, "--wheel")
        (wheel,) = plain.glob("*.whl")
        retag(wheel, options.platform, options.outdir, work)


if __name__ == "__main__":
    main()
