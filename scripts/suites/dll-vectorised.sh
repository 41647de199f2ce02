#!/usr/bin/env bash
# The shipped DLL's conversion loops are vectorised: the SSE2 kernels (the DLL's baseline) use
# packed conversions and multiplications, and the AVX2 kernels exist for run-time dispatch.
# Reads the windows preset's build, which scripts/test-windows.sh leaves behind.
set -euo pipefail
cd "$(dirname "$0")/../.."
dll=build/windows/dist/ORVEX-IO.dll
[ -f "$dll" ] || { echo "no $dll: run scripts/test-windows.sh first"; exit 1; }
asm=$(mktemp)
trap 'rm -f "$asm"' EXIT
i686-w64-mingw32-objdump -d --no-show-raw-insn -C "$dll" >"$asm"
# Instructions of one kind inside the functions whose names match a pattern.
count() {
  awk -v fn="$1" -v insn="$2" '
    /^[0-9a-f]+ <.*>:$/ { inside = index($0, fn) > 0 }
    inside && $2 == insn { n++ }
    END { print n + 0 }' "$asm"
}
sse_cvt=$(count 'orvex::ai::convertSamples(' cvtdq2pd)
sse_mul=$(count 'orvex::ai::convertSamples(' mulpd)
avx_cvt=$(count 'convertAvx2<' vcvtdq2pd)
avx_mul=$(count 'convertAvx2<' vmulpd)
echo "SSE2 kernels: $sse_cvt cvtdq2pd, $sse_mul mulpd; AVX2 kernels: $avx_cvt vcvtdq2pd, $avx_mul vmulpd"
# Two widths x eight codes = 16 kernels of each kind, each with 4 packed conversions a step.
if [ "$sse_cvt" -lt 64 ] || [ "$sse_mul" -lt 64 ] || [ "$avx_cvt" -lt 64 ] || [ "$avx_mul" -lt 64 ]; then
  echo "dll-vectorised: the DLL's conversion loops are not vectorised" >&2
  exit 1
fi
echo "dll-vectorised: conversion loops packed (SSE2 $sse_cvt/$sse_mul, AVX2 $avx_cvt/$avx_mul)"
