#!/usr/bin/env bash
# The Python package's tests (python/tests) on Debian's Python with numpy and pytest, against the
# simulated library of the default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
library=$PWD/build/default/libORVEX-IO-sim.so
[ -f "$library" ] || { echo "python: $library is missing (build the default preset)" >&2; exit 1; }
export ORVEXIO_LIBRARY=$library PYTHONPATH=$PWD/python PYTHONDONTWRITEBYTECODE=1 MPLBACKEND=Agg
/usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests dotnet/tests 2>&1 | tail -n 25
