#!/usr/bin/env bash
# Packs OrvexIO.dll and its XML documentation into OrvexIO.VERSION.nupkg with Debian's nuget
# under Mono: lib/net45 for .NET Framework 4.5 and later, the README, and the native
# ORVEX-IO.dll of each pointer size under runtimes/win-x86/native and runtimes/win-x64/native
# where a Windows build made it. OrvexIO loads the one of the process's pointer size. Prints the
# package's path. Usage:
#   pack.sh [ASSEMBLY_DIR [X86_DIST [X64_DIST]]]
# ASSEMBLY_DIR holds OrvexIO.dll and OrvexIO.xml and receives the package (default build/dotnet,
# as scripts/suites/dotnet.sh builds it); the dist folders default to build/windows/dist and
# build/windows-x64/dist. A folder without ORVEX-IO.dll (or "none") adds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(cd "${1:-build/dotnet}" && pwd)
x86=${2:-build/windows/dist} x64=${3:-build/windows-x64/dist}
version=$(sed -n 's/.*public const string Version = "\(.*\)";/\1/p' dotnet/OrvexIO/NativeMethods.g.cs)
natives=""
for pair in "$x86:win-x86" "$x64:win-x64"; do
  dll=${pair%:*}/ORVEX-IO.dll
  runtime=runtimes/${pair##*:}/native
  rm -rf "${out:?}/$runtime"
  [ -f "$dll" ] || continue
  # Copied beside the nuspec: this nuget takes no file from outside its folder.
  mkdir -p "$out/$runtime"
  cp "$dll" "$out/$runtime/"
  natives+="    <file src=\"$runtime/ORVEX-IO.dll\" target=\"$runtime\" />"$'\n'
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
rm -f "$out"/OrvexIO.*.nupkg
HOME=$out/home nuget pack "$out/OrvexIO.nuspec" -NonInteractive -OutputDirectory "$out" >/dev/null
echo "$out/OrvexIO.$version.nupkg"
