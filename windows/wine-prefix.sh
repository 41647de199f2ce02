# shellcheck shell=bash
# Sourced by the scripts that run programs under Wine. wine_prefix TAG [ARCH] makes a fresh
# headless prefix in a new directory, $work, and boots it: 32-bit (ARCH win32, the default), or
# 64-bit with 32-bit programs beside (win64); the prefix and its wineserver go when the script
# exits, or at wine_prefix_finish. Wine's background processes inherit standard output and
# error: every Wine command writes to files in $work, never to a pipe that the script waits on.
wine_prefix() {
  work=$(mktemp -d "/tmp/orvex-$1.XXXXXX")
  export WINEDEBUG=-all WINEARCH=${2:-win32} WINEPREFIX=$work/prefix WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  trap wine_prefix_finish EXIT
  # The first session must end before the one the programs use starts.
  timeout 120 wineboot -i >"$work/wineboot.log" 2>&1
  timeout 60 wineserver -w
}

wine_prefix_finish() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
