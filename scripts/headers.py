"""The public headers read as data: the one parser behind every generator.

The Python and C# bindings (python/tools/generate.py, dotnet/tools/generate.py) and the LabVIEW
call table (docs/gen_labview.py) are written from what this module finds in include/orvex-io.h,
include/orvex-io-status.h, include/orvex-io-sim.h, include/orvex-io-catalog.h, the version in
CMakeLists.txt, and in src/core the drivers' control codes and the layout of the card
description. A form it cannot read stops the generator with a message rather than leaving
something out.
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


def _constant(text, name, where):
    match = re.search(r"inline\s+constexpr\s+size_t\s+" + name + r"\s*=\s*(\d+)\s*;", text)
    if not match:
        raise SystemExit(f"cannot find {name} in {where}")
    return int(match.group(1))


def _layout_fields(body, where, name_width):
    """{field name: (name on the wire, offset, width, signed)} of the Field definitions in
    `body`; the width kNameWidth is a name's."""
    found = {}
    for ident, name, offset, width, signed in re.findall(
            r"(\w+)\s*\{\s*\"([^\"]+)\"\s*,\s*(\d+)\s*,\s*([\w:]+)\s*(?:,\s*(true|false)\s*)?\}",
            body):
        if width == "wire::kNameWidth":
            width = name_width
        elif width.isdigit():
            width = int(width)
        else:
            raise SystemExit(f"{where}: cannot read the width of {ident}")
        found[ident] = (name, int(offset), width, signed == "true")
    return found


def _field_list(body, table, where):
    match = re.search(r"Field\s+fields\[\]\s*=\s*\{([^}]*)\}", body)
    if not match:
        raise SystemExit(f"{where}: cannot find its fields[]")
    out = []
    for ident in (word.strip() for word in match.group(1).split(",")):
        if ident not in table:
            raise SystemExit(f"{where}: fields[] names {ident}, which it does not define")
        out.append(table[ident])
    return out


def info_layout(layouts_text, description_text, wire_text):
    """The card description's 296-byte layout (namespace info_layout of src/core/layouts.h), as
    a namespace: size; fields, the top-level fields in wire order, each (name, offset, width,
    signed); families, [(caps name, base offset)] ("aiCaps", 72), ...; caps_size and
    caps_fields (offsets within a family's caps); range_base, range_size, range_slots and
    range_fields (offsets within an entry). A name field is name_width bytes, NUL-padded."""
    match = re.search(r"namespace\s+info_layout\s*\{(.*?)\}\s*//\s*namespace\s+info_layout",
                      layouts_text, re.S)
    if not match:
        raise SystemExit("cannot find namespace info_layout in src/core/layouts.h")
    body = match.group(1).split("template", 1)[0]
    name_width = _constant(strip_comments(wire_text), "kNameWidth", "src/core/wire.h")
    range_slots = _constant(strip_comments(description_text), "kRangeSlots",
                            "src/core/description.h")
    inner = {}

    def cut(found):
        inner[found.group(1)] = strip_comments(found.group(2))
        return " "

    # The nested namespaces end on their closing comments; what is left is the top level.
    top = strip_comments(re.sub(r"namespace\s+(\w+)\s*\{(.*?)\}\s*//\s*namespace\s+\1\b", cut,
                                body, flags=re.S))
    if set(inner) != {"caps", "range"}:
        raise SystemExit("info_layout: expected the namespaces caps and range")
    caps, entry = inner["caps"], inner["range"]
    text = strip_comments(layouts_text)
    top_fields = _layout_fields(top, "info_layout", name_width)
    status = re.search(r"Field\s+status\s*=\s*kStatusField", top)
    status_field = re.search(r"Field\s+kStatusField\s*\{\s*\"(\w+)\"\s*,\s*(\d+)\s*,\s*(\d+)"
                             r"\s*,\s*(true|false)\s*\}", text)
    if not status or not status_field:
        raise SystemExit("info_layout: cannot read its status field")
    top_fields["status"] = (status_field.group(1), int(status_field.group(2)),
                            int(status_field.group(3)), status_field.group(4) == "true")
    # The offsets are in one declaration: "aiCaps = 72, aoCaps = 108, ...".
    offsets = dict((k, int(v)) for k, v in re.findall(r"\b(\w+)\s*=\s*(\d+)\b", top))
    families = []
    for name in ("aiCaps", "aoCaps", "diCaps", "doCaps"):
        if name not in offsets:
            raise SystemExit(f"info_layout: cannot find the offset of {name}")
        families.append((name, offsets[name]))
    if "rangeTable" not in offsets or "size" not in offsets:
        raise SystemExit("info_layout: cannot find its size or the range table's offset")
    layout = types.SimpleNamespace(
        size=offsets["size"],
        name_width=name_width,
        fields=_field_list(top, top_fields, "info_layout"),
        families=families,
        caps_size=_constant(caps, "size", "info_layout::caps"),
        caps_fields=_field_list(caps, _layout_fields(caps, "info_layout::caps", name_width),
                                "info_layout::caps"),
        range_base=offsets["rangeTable"],
        range_size=_constant(entry, "size", "info_layout::range"),
        range_slots=range_slots,
        range_fields=_field_list(entry, _layout_fields(entry, "info_layout::range", name_width),
                                 "info_layout::range"),
    )
    # Everything lies inside the block, the families side by side.
    ends = [offset + width for _, offset, width, _ in layout.fields]
    ends += [base + layout.caps_size for _, base in families]
    ends.append(layout.range_base + layout.range_size * range_slots)
    if max(ends) > layout.size or any(offset + width > layout.caps_size
                                      for _, offset, width, _ in layout.caps_fields):
        raise SystemExit("info_layout: a field lies beyond its block")
    return layout


def control_codes(codes_text):
    """{name: (control code, block length)} of the drivers' control codes (src/core/control_codes.h)."""
    found = {name: (int(code, 16), int(length)) for name, code, length in
             re.findall(r"X\((\w+),\s*(0x[0-9A-Fa-f]+),\s*(\d+)\)", strip_comments(codes_text))}
    if "describe" not in found:
        raise SystemExit("cannot find the describe request in src/core/control_codes.h")
    return found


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
    core = root / "src" / "core"
    found = types.SimpleNamespace(
        calls=declarations(header),
        sim_calls=declarations((root / "include" / "orvex-io-sim.h").read_text()),
        card_types=defines(header, "CARD_"),
        ranges=defines(header, "RANGE_"),
        caps=defines(header, "CAP_"),
        modes=defines(header, "MODE_"),
        errors=defines(header, "ERR_"),
        status=status_texts(status),
        driver_status_message=default_message(status),
        cards=card_table(catalog),
        range_spans=range_table(catalog),
        info_layout=info_layout((core / "layouts.h").read_text(),
                                (core / "description.h").read_text(),
                                (core / "wire.h").read_text()),
        control_codes=control_codes((core / "control_codes.h").read_text()),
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
