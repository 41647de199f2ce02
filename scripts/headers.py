"""The public headers read as data: the one parser behind every generator.

The Python and C# bindings (python/tools/generate.py, dotnet/tools/generate.py) and the LabVIEW
call table (docs/gen_labview.py) are written from what this module finds in include/orvex-io.h,
include/orvex-io-status.h, include/orvex-io-catalog.h and the version in CMakeLists.txt. A form
it cannot read stops the generator with a message rather than leaving something out.
"""
import pathlib
import re
import sys
import types

ROOT = pathlib.Path(__file__).resolve().parents[1]


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def declarations(header_text):
    """[(name, result type, [(parameter type, parameter name), ...])] in the header's order."""
    text = strip_comments(header_text)
    found = []
    pattern = re.compile(r"(\w+)\s+ORVEX_CALL\s+(\w+)\s*\(([^)]*)\)\s*;")
    for result, name, params in pattern.findall(text):
        parsed = []
        for param in params.split(","):
            param = " ".join(param.split())
            if not param or param == "void":
                continue
            match = re.fullmatch(r"(.*?[\s*])(\w+)", param)
            if not match:
                raise SystemExit(f"cannot read parameter {param!r} of {name}")
            ctype = match.group(1).replace(" *", "*").strip()
            parsed.append((ctype, match.group(2)))
        found.append((name, result, parsed))
    return found


def defines(header_text, prefix):
    """[(name, value)] of the integer #defines whose name starts with `prefix`."""
    text = strip_comments(header_text)
    out = []
    for name, value in re.findall(r"#define\s+(" + prefix + r"\w*)\s+\(?(-?(?:0x[0-9A-Fa-f]+|\d+))\)?",
                                  text):
        out.append((name, int(value, 0)))
    return out


def status_texts(status_header_text):
    """[(name, sentence)] of the status table, in its order."""
    body = status_header_text.split("#define ORVEX_STATUS_TABLE(X)", 1)[1]
    body = body.split("\n\n", 1)[0]
    body = body.replace("\\\n", "\n")
    entries = []
    for name, literal in re.findall(r"X\((\w+),\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+)\)", body):
        sentence = "".join(re.findall(r"\"((?:[^\"\\]|\\.)*)\"", literal))
        entries.append((name, sentence))
    return entries


def default_message(status_header_text):
    match = re.search(r"default:\s*return\s*\"([^\"]*)\"\s*;\s*}\s*}\s*#ifdef", status_header_text)
    if not match:
        raise SystemExit("cannot find the sentence for a driver status word")
    return match.group(1)


def _table_rows(text, table, columns):
    """The X(...) rows of `#define <table>(X)`, each split into `columns` fields."""
    match = re.search(r"#define\s+" + table + r"\(X\)((?:[^\n]*\\\n)*[^\n]*)", text)
    if not match:
        raise SystemExit(f"cannot find the table {table}")
    rows = []
    for row in re.findall(r"X\(([^)]*)\)", match.group(1)):
        fields = [f.strip() for f in row.split(",")]
        if len(fields) != columns:
            raise SystemExit(f"{table}: cannot read row X({row})")
        rows.append(fields)
    return rows


def card_table(catalog_text):
    """[(type, device, max rate, first counter, analog-input samples)] of ORVEX_CARD_TABLE, in
    its order; the samples column without its prefix ("REPORTED", "WORDS", "PAIRS")."""
    rows = []
    for card, device, rate, counter, samples in _table_rows(catalog_text, "ORVEX_CARD_TABLE", 5):
        if not re.fullmatch(r'"\w*"', device) or not samples.startswith("ORVEX_AI_SAMPLES_"):
            raise SystemExit(f"ORVEX_CARD_TABLE: cannot read the row of {card}")
        rows.append((card, device[1:-1], float(rate), int(counter),
                     samples[len("ORVEX_AI_SAMPLES_"):]))
    return rows


def range_table(catalog_text):
    """[(code, low volts, high volts)] of ORVEX_RANGE_TABLE, in its order."""
    return [(code, float(low), float(high))
            for code, low, high in _table_rows(catalog_text, "ORVEX_RANGE_TABLE", 3)]


def project_version(cmake_text):
    match = re.search(r"project\(\s*\S+\s+VERSION\s+(\d+\.\d+\.\d+)", cmake_text)
    if not match:
        raise SystemExit("cannot find the project version in CMakeLists.txt")
    return match.group(1)


def version_text(cmake_text, changelog_text):
    """The version the bindings call themselves: the project's for a release; while the
    changelog has an [Unreleased] section, the next minor version marked "-dev", as the C build
    says (cmake/version.cmake), without the commit, which a file kept in git cannot name."""
    version = project_version(cmake_text)
    if not re.search(r"^## \[Unreleased\]", changelog_text, flags=re.M):
        return version
    major, minor, _ = version.split(".")
    return f"{major}.{int(minor) + 1}.0-dev"


def load(root=ROOT):
    """Everything the generators use, read from the tree at `root`."""
    root = pathlib.Path(root)
    header = (root / "include" / "orvex-io.h").read_text()
    status = (root / "include" / "orvex-io-status.h").read_text()
    catalog = (root / "include" / "orvex-io-catalog.h").read_text()
    found = types.SimpleNamespace(
        calls=declarations(header),
        card_types=defines(header, "CARD_"),
        ranges=defines(header, "RANGE_"),
        caps=defines(header, "CAP_"),
        modes=defines(header, "MODE_"),
        errors=defines(header, "ERR_"),
        status=status_texts(status),
        driver_status_message=default_message(status),
        cards=card_table(catalog),
        range_spans=range_table(catalog),
        version=version_text((root / "CMakeLists.txt").read_text(),
                             (root / "CHANGELOG.md").read_text()),
    )
    # The catalogue has a row for each constant, in the header's order, and nothing else.
    if [row[0] for row in found.cards] != [name for name, _ in found.card_types]:
        raise SystemExit("ORVEX_CARD_TABLE does not list the CARD_ constants of orvex-io.h in order")
    if [row[0] for row in found.range_spans] != [name for name, _ in found.ranges]:
        raise SystemExit("ORVEX_RANGE_TABLE does not list the RANGE_ constants of orvex-io.h in order")
    return found


def write_or_check(target, text, argv, script):
    """Writes the generated file, or with --check says whether it is current (exit status)."""
    if "--check" in argv:
        if not target.exists() or target.read_text() != text:
            print(f"{target} is out of date: run python3 {script}", file=sys.stderr)
            return 1
        return 0
    target.write_text(text)
    return 0
