#!/usr/bin/env bash
# The C# binding: builds OrvexIO.dll (for .NET Framework 4.x, which 32-bit .NET processes run),
# its tests and its example with Mono's compiler, and runs them under Mono against the simulated
# library of the default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
library=$PWD/build/default/libORVEX-IO-sim.so
[ -f "$library" ] || { echo "dotnet: $library is missing (build the default preset)" >&2; exit 1; }
out=$PWD/build/dotnet
mkdir -p "$out"
mcs -target:library -warnaserror -out:"$out/OrvexIO.dll" dotnet/OrvexIO/*.cs
mcs -warnaserror -r:"$out/OrvexIO.dll" -out:"$out/Tests.exe" dotnet/tests/Tests.cs
mcs -warnaserror -r:"$out/OrvexIO.dll" -out:"$out/AcquireVolts.exe" \
  dotnet/examples/AcquireVolts.cs
# On Linux the library's name "ORVEX-IO" maps onto the simulated library.
printf '<configuration>\n  <dllmap dll="ORVEX-IO" target="%s"/>\n</configuration>\n' "$library" \
  >"$out/OrvexIO.dll.config"
# The simulated cards the Python tests use too, on the virtual clock.
config=$PWD/python/tests/orvex-sim.toml
cd "$out"
ORVEX_SIM_CONFIG=$config timeout 300 mono Tests.exe | tail -n 12
example=$(ORVEX_SIM_CONFIG=$config timeout 60 mono AcquireVolts.exe)
grep -q '^1000 scans of 4 channels' <<<"$example" || { echo "$example" >&2; exit 1; }
# Without its native library the example says so in a sentence, not with a stack trace.
missing=$(mkdir -p bare && cp OrvexIO.dll AcquireVolts.exe bare/ && cd bare &&
          ORVEX_SIM_CONFIG=$config timeout 60 mono AcquireVolts.exe 2>&1) && exit 1
grep -q '^ORVEX-IO.dll was not found: a ..-bit process needs the ..-bit ORVEX-IO.dll' \
  <<<"$missing" || { echo "$missing" >&2; exit 1; }
echo "dotnet: tests passed, example ran"
