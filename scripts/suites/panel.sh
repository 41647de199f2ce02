#!/usr/bin/env bash
# `orvex panel` in headless Chromium (tests/tool/panel), against the simulated library of the
# default build (`orvex --simulated`). The screenshot stays in build/default/panel/panel.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
tool=$PWD/build/default/tools/orvex
[ -x "$tool" ] || { echo "panel: $tool is missing (build the default preset)" >&2; exit 1; }
export ORVEX_TOOL=$tool ORVEX_PANEL_ARTEFACTS=$PWD/build/default/panel PYTHONDONTWRITEBYTECODE=1
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/tool/panel 2>&1 | tail -n 25
