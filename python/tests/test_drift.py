"""The binding against the header: nothing may drift."""
import pathlib
import re
import runpy
import sys
import types

import pytest

import orvexio
from orvexio import _generated, _native

ROOT = pathlib.Path(__file__).resolve().parents[2]
generate = types.SimpleNamespace(**runpy.run_path(str(ROOT / "python" / "tools" / "generate.py")))
sys.path.insert(0, str(ROOT / "scripts"))
import headers  # noqa: E402  (the generators' parser)


def test_generated_module_is_current():
    # Any change of a declaration, constant, status sentence or the version in the headers or
    # CMakeLists.txt fails here until python/tools/generate.py is run again.
    assert (ROOT / "python" / "orvexio" / "_generated.py").read_text() == generate.render(ROOT)


def test_every_exported_call_is_declared_once_as_in_the_header():
    header = (ROOT / "include" / "orvex-io.h").read_text()
    declared = headers.declarations(header)
    names = [name for name, _, _ in declared]
    assert names and len(names) == len(set(names))
    exports = (ROOT / "windows" / "ORVEX-IO.def").read_text()
    assert set(names) == set(re.findall(r"^\s+(\w+)", exports, re.M)) - {"EXPORTS"}
    for name, result, params in declared:
        restype, argtypes = _generated.CALLS[name]
        assert restype is getattr(_generated, generate.CTYPES[result]), name
        assert [n for _, n in argtypes] == [n for _, n in params], name
        for (ctype, _), (spelled, _) in zip(argtypes, params):
            expected = generate.CTYPES[spelled]
            if expected == "CALLBACK":
                assert ctype == "CALLBACK", name
            else:
                assert ctype is eval(expected, vars(_generated)), (name, spelled)


def test_loaded_functions_carry_the_declarations(library):
    for name, (restype, params) in _generated.CALLS.items():
        function = getattr(library, name)
        assert function.restype is restype
        assert function.argtypes == [_native.CALLBACK if t == "CALLBACK" else t for t, _ in params]


def test_enumerations_match_the_header_constants():
    header = (ROOT / "include" / "orvex-io.h").read_text()
    for enum, prefix in ((orvexio.CardType, "CARD_"), (orvexio.Range, "RANGE_")):
        defined = dict(headers.defines(header, prefix))
        assert {prefix + m.name: m.value for m in enum} == defined
    errors = dict(headers.defines(header, "ERR_"))
    assert {m.name: m.value for m in orvexio.Status} == {"NO_ERROR": 0, **errors}


def test_catalogue_constants_cover_every_range_and_card_type():
    # The generated tables are the catalogue's (test_generated_module_is_current); here they are
    # read as the package offers them.
    assert set(orvexio.RANGE_LIMITS) == set(orvexio.Range)
    for code, (low, high) in orvexio.RANGE_LIMITS.items():
        assert low in (0.0, -high) and high > 0, code
    found = headers.load(ROOT)
    wide = {orvexio.CardType[card[len("CARD_"):]] for card, *_, samples in found.cards
            if samples == "WORDS"}
    assert orvexio.constants.WIDE_AI_CARDS == wide and wide


def test_status_texts_are_those_of_the_status_header():
    text = (ROOT / "include" / "orvex-io-status.h").read_text()
    for name, sentence in headers.status_texts(text):
        value = orvexio.Status[name]
        assert orvexio.status_name(value) == name
        assert orvexio.status_message(value) == sentence
    assert orvexio.status_name(-1101) == "DRIVER_STATUS"


@pytest.mark.parametrize("changelog, expected", [
    ("# Changelog\n\n## [Unreleased]\n\n## [1.4.2] - 2026-01-01\n", "1.5.0-dev"),
    ("# Changelog\n\n## [1.4.2] - 2026-01-01\n\nNot [Unreleased] yet.\n", "1.4.2"),
])
def test_version_while_changes_are_unreleased(changelog, expected):
    assert headers.version_text("project(x VERSION 1.4.2 LANGUAGES C)", changelog) == expected


def test_version_is_the_projects():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    changelog = (ROOT / "CHANGELOG.md").read_text()
    assert orvexio.__version__ == headers.version_text(cmake, changelog)
    # The C build's text is the same, and names the commit where it knows it.
    built = ROOT / "build" / "default" / "generated" / "orvex-io-version-text.h"
    if built.exists():
        text = re.search(r'"([^"]+)"', built.read_text()).group(1)
        assert text.split("+")[0] == orvexio.__version__, text
    pyproject = (ROOT / "python" / "pyproject.toml").read_text()
    assert 'attr = "orvexio._generated.VERSION"' in pyproject
