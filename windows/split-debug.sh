#!/usr/bin/env bash
# Release hygiene for a shipped program or DLL: its debug information goes into DEBUG_DIR/NAME.debug,
# the file itself is stripped and keeps a .gnu_debuglink naming that file (with its checksum), so
# a debugger given the debug folder still symbolises a crash. Prints the sizes.
# Usage: split-debug.sh OBJCOPY FILE DEBUG_DIR
set -euo pipefail
objcopy=$1 file=$(realpath "$2") debug_dir=$3
name=$(basename "$file")
mkdir -p "$debug_dir"
before=$(stat -c %s "$file")
"$objcopy" --only-keep-debug "$file" "$debug_dir/$name.debug"
"$objcopy" --strip-all "$file"
# The link records the base name and a CRC of the debug file; objcopy reads it from that path.
(cd "$debug_dir" && "$objcopy" --add-gnu-debuglink="$name.debug" "$file")
echo "split-debug: $name $before -> $(stat -c %s "$file") bytes, $name.debug $(stat -c %s "$debug_dir/$name.debug") bytes"
