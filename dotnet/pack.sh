#!/usr/bin/env bash
# Packs build/dotnet/OrvexIO.dll and its XML documentation (built by scripts/suites/dotnet.sh)
# into build/dotnet/OrvexIO.VERSION.nupkg with Debian's nuget under Mono: lib/net45 for .NET
# Framework 4.5 and later, the README, and the native ORVEX-IO.dll of each pointer size under
# runtimes/win-x86/native and runtimes/win-x64/native where the Windows builds made them
# (build/windows/dist: 32-bit; build/windows-x64/dist: 64-bit). OrvexIO loads the one of the
# process's pointer size. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build/dotnet
version=$(sed -n 's/.*public const string Version = "\(.*\)";/\1/p' dotnet/OrvexIO/NativeMethods.g.cs)
# Paths in the nuspec are relative to its folder, build/dotnet.
natives=""
for pair in windows:win-x86 windows-x64:win-x64; do
  dll=$(find "build/${pair%%:*}/dist" -name ORVEX-IO.dll 2>/dev/null | head -n 1 || true)
  [ -n "$dll" ] && natives+="    <file src=\"../../$dll\" target=\"runtimes/${pair##*:}/native\" />"$'\n'
done
cat >"$out/OrvexIO.nuspec" <<NUSPEC
<?xml version="1.0" encoding="utf-8"?>
<package>
  <metadata>
    <id>OrvexIO</id>
    <version>$version</version>
    <authors>ORVEX-IO project</authors>
    <description>ORVEX-IO data-acquisition cards from C#: every exported call of ORVEX-IO.dll and a thin layer (Card, streams, interrupts).</description>
  </metadata>
  <files>
    <file src="OrvexIO.dll" target="lib/net45" />
    <file src="OrvexIO.xml" target="lib/net45" />
    <file src="README.md" target="" />
$natives  </files>
</package>
NUSPEC
cp dotnet/README.md "$out/README.md"
mkdir -p "$out/home"
HOME=$out/home nuget pack "$out/OrvexIO.nuspec" -NonInteractive -OutputDirectory "$out" >/dev/null
echo "$out/OrvexIO.$version.nupkg"
