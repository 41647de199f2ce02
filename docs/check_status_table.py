#!/usr/bin/env python3
"""Checks the guide's troubleshooting table against orvex-io-status.h: one row per status code,
in the header's order, each with its number, name and sentence as the header gives them (the
likely cause and what to do are the guide's own).

Usage: check_status_table.py <include dir> <guide.md>
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts"))
import headers  # noqa: E402  (the parser of every generator)

HEAD = "| code | status | sentence | likely cause | what to do |"


def main(include, guide):
    include = pathlib.Path(include)
    values = dict(headers.defines((include / "orvex-io.h").read_text(), "ERR_"))
    values["NO_ERROR"] = 0
    wanted = [(values[name], name, sentence) for name, sentence in
              headers.status_texts((include / "orvex-io-status.h").read_text())]
    text = pathlib.Path(guide).read_text()
    if HEAD not in text:
        return f"{guide}: no table headed {HEAD}"
    rows = []
    for line in text.split(HEAD, 1)[1].splitlines()[2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip("|").split(" | ")]
        rows.append((int(cells[0]), cells[1], cells[2]))
    problems = [f"row {i + 1}: {row} where the header says {want}"
                for i, (row, want) in enumerate(zip(rows, wanted)) if row != want]
    if len(rows) != len(wanted):
        problems.append(f"{len(rows)} rows for the header's {len(wanted)} status codes")
    if problems:
        return f"{guide}: the troubleshooting table differs from orvex-io-status.h:\n  " + \
            "\n  ".join(problems)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[-1])
    sys.exit(main(*sys.argv[1:]))
