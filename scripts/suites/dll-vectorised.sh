#!/usr/bin/env bash
# The shipped DLL's conversion loops are vectorised: the SSE2 kernels (the DLL's baseline) use
# packed conversions and multiplications, and the AVX2 and AVX-512 kernels exist for run-time
# dispatch.
# Reads the windows preset's build, which scripts/test-windows.sh leaves behind.
set -euo pipefail
cd "$(dirname "$0")/../.."
dll=build/windows/dist/ORVEX-IO.dll
[ -f "$dll" ] || { echo "no $dll: run scripts/test-windows.sh first"; exit 1; }
# The shipped DLL is stripped: the functions' addresses come from its debug file, each function
# reaching to the next code symbol.
debug=build/windows/dist/debug/ORVEX-IO.dll.debug
[ -f "$debug" ] || { echo "no $debug"; exit 1; }
functions=$(i686-w64-mingw32-nm -C -n "$debug" | awk '$2 ~ /^[tT]$/ {
    addr = $1; $1 = ""; $2 = ""
    if (prev != "" && prev != addr) print prev, addr, name
    prev = addr; name = substr($0, 3) }')
# Instructions of one kind inside the functions whose names contain a text.
count() {
  local n=0 start stop
  while read -r start stop _; do
    n=$((n + $(i686-w64-mingw32-objdump -d --no-show-raw-insn --start-address="0x$start" \
      --stop-address="0x$stop" "$dll" | awk -v insn="$2" '$2 == insn { n++ } END { print n + 0 }')))
  done < <(grep -F -- "$1" <<<"$functions")
  echo "$n"
}
sse_cvt=$(count 'orvex::ai::convertSamples(' cvtdq2pd)
sse_mul=$(count 'orvex::ai::convertSamples(' mulpd)
avx_cvt=$(count 'convertAvx2<' vcvtdq2pd)
avx_mul=$(count 'convertAvx2<' vmulpd)
avx512_cvt=$(count 'convertAvx512<' vcvtdq2pd)
avx512_mul=$(count 'convertAvx512<' vmulpd)
echo "SSE2 kernels: $sse_cvt cvtdq2pd, $sse_mul mulpd; AVX2 kernels: $avx_cvt vcvtdq2pd," \
  "$avx_mul vmulpd; AVX-512 kernels: $avx512_cvt vcvtdq2pd, $avx512_mul vmulpd"
# Two widths x eight codes = 16 kernels of each kind, each with 4 packed conversions a step.
if [ "$sse_cvt" -lt 64 ] || [ "$sse_mul" -lt 64 ] || [ "$avx_cvt" -lt 64 ] || [ "$avx_mul" -lt 64 ] ||
  [ "$avx512_cvt" -lt 64 ] || [ "$avx512_mul" -lt 64 ]; then
  echo "dll-vectorised: the DLL's conversion loops are not vectorised" >&2
  exit 1
fi
echo "dll-vectorised: conversion loops packed (SSE2 $sse_cvt/$sse_mul, AVX2 $avx_cvt/$avx_mul," \
  "AVX-512 $avx512_cvt/$avx512_mul)"
