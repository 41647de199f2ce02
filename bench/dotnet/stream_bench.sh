#!/usr/bin/env bash
# Builds and runs StreamBench.cs against the simulated library of the default build (real-time
# clock, every card type), after scripts/suites/dotnet.sh has built OrvexIO.dll.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$PWD/build/dotnet
[ -f "$out/OrvexIO.dll" ] || { echo "run scripts/suites/dotnet.sh first" >&2; exit 1; }
mcs -warnaserror -r:"$out/OrvexIO.dll" -out:"$out/StreamBench.exe" bench/dotnet/StreamBench.cs
cd "$out"
env -u ORVEX_SIM_CONFIG mono StreamBench.exe
