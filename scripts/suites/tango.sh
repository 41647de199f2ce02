#!/usr/bin/env bash
# The Tango device server's tests (tango/tests) on Debian's PyTango against the simulated library
# of the default build: without a database, with a private MariaDB and DataBaseds, and three
# "PCs" in network namespaces (skipped, with the reason, where namespaces cannot be made). Every
# service is started by the tests on its own ports and stopped; the whole suite is bounded.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$PWD/build/default
[ -e "$build/libORVEX-IO-sim.so" ] ||
  { echo "tango: $build/libORVEX-IO-sim.so is missing (build the default preset)" >&2; exit 1; }
export ORVEXIO_LIBRARY=$build/libORVEX-IO-sim.so
export ORVEX_SIM_CONFIG=$PWD/tango/tests/nodb.toml
export PYTHONPATH=$PWD/python:$PWD/tango PYTHONDONTWRITEBYTECODE=1
unset TANGO_HOST
timeout 600 /usr/bin/python3 -m pytest -q -rs -p no:cacheprovider -W ignore::DeprecationWarning \
  tango/tests 2>&1 | tail -n 25
