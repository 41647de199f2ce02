#!/usr/bin/env bash
# The C# binding: builds OrvexIO.dll (for .NET Framework 4.x, which 32-bit .NET processes run),
# its tests and its example with Mono's compiler, and runs them under Mono against the simulated
# library of the default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
library=$PWD/build/default/libORVEX-IO-sim.so
tool=$PWD/build/default/tools/orvex
[ -f "$library" ] || { echo "dotnet: $library is missing (build the default preset)" >&2; exit 1; }
out=$PWD/build/dotnet
mkdir -p "$out"
# The XML documentation goes into the NuGet package (IntelliSense); warning 1591 (a public
# member without a comment) is not reported: not every member has its comment yet.
mcs -target:library -warnaserror -nowarn:1591 -doc:"$out/OrvexIO.xml" -out:"$out/OrvexIO.dll" \
  dotnet/OrvexIO/*.cs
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
# Card.Info and Card.Cards() say what the tool's `info --json` and `cards --json` say on the
# simulated library.
types=(K780_1 K740_1 K850_1 K710_1 H510 H521)
ORVEX_SIM_CONFIG=$config timeout 60 mono Tests.exe --info "${types[@]}" >info.jsonl
for type in "${types[@]}"; do
  "$tool" --simulated="$config" info --card "$type" --json >"tool-info-$type.json"
done
"$tool" --simulated="$config" cards --json >tool-cards.json
python3 - "${types[@]}" <<'PY' || { echo "dotnet: Card.Info or Card.Cards() differs from the tool" >&2; exit 1; }
import json, sys
ours = [json.loads(line) for line in open("info.jsonl")]
tool = [json.load(open(f"tool-info-{name}.json")) for name in sys.argv[1:]]
assert ours[:-1] == tool, (ours[:-1], tool)
assert ours[-1] == json.load(open("tool-cards.json"))["simulatedLibrary"], ours[-1]
PY
example=$(ORVEX_SIM_CONFIG=$config timeout 60 mono AcquireVolts.exe)
grep -q '^1000 scans of 4 channels' <<<"$example" || { echo "$example" >&2; exit 1; }
# Without its native library the example says so in a sentence, not with a stack trace.
missing=$(mkdir -p bare && cp OrvexIO.dll AcquireVolts.exe bare/ && cd bare &&
          ORVEX_SIM_CONFIG=$config timeout 60 mono AcquireVolts.exe 2>&1) && exit 1
grep -q '^ORVEX-IO.dll was not found: a ..-bit process needs the ..-bit ORVEX-IO.dll' \
  <<<"$missing" || { echo "$missing" >&2; exit 1; }
# The NuGet package restores from a local folder into a project that builds and runs the example
# (-Prerelease: a development build is 1.1.0-dev, a prerelease).
cd ../..
package=$(bash dotnet/pack.sh)
python3 -c 'import sys, zipfile; names = zipfile.ZipFile(sys.argv[1]).namelist()
sys.exit(not {"lib/net45/OrvexIO.dll", "lib/net45/OrvexIO.xml", "README.md"} <= set(names))' \
  "$package" || { echo "dotnet: $package lacks the assembly, its documentation or README" >&2; exit 1; }
restore=$out/restore
rm -rf "$restore"
HOME=$out/home nuget install OrvexIO -Prerelease -Source "$out" -OutputDirectory "$restore" -NonInteractive \
  >/dev/null
restored=$(find "$restore" -path '*lib/net45/OrvexIO.dll')
mkdir -p "$restore/app"
cp "$restored" "$out/OrvexIO.dll.config" "$restore/app/"
mcs -warnaserror -r:"$restored" -out:"$restore/app/AcquireVolts.exe" dotnet/examples/AcquireVolts.cs
example=$(cd "$restore/app" && ORVEX_SIM_CONFIG=$config timeout 60 mono AcquireVolts.exe)
grep -q '^1000 scans of 4 channels' <<<"$example" || { echo "$example" >&2; exit 1; }
echo "dotnet: tests passed, example ran, NuGet package restored and its example ran"
