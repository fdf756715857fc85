#!/usr/bin/env bash
# Runs the Windows LightBurn tests under Wine, on an X display of their own
# (Xvfb) with a Wine prefix of their own; both are ended afterwards. The
# prefix is made once and kept for later runs.
# Usage: run.sh <folder of the .exe files> <prefix folder> [test name filter]
set -euo pipefail
bin=$(cd "$1" && pwd)
mkdir -p "$(dirname "$2")"
WINEPREFIX="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"   # Wine wants it absolute
export WINEPREFIX
filter=${3:-}
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-$(dirname "$WINE")/wineserver}
export WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko downloads, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  # Only this prefix's server (and the programs it still runs).
  "$WINESERVER" -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A server left by a killed run would keep programs bound to a dead display.
"$WINESERVER" -k 2>/dev/null || true

# Xvfb picks a free display number and writes it to fd 3.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 60 display_number <"$work/display"; then
  echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$display_number"

# A prefix left half made (a run killed while making it) is made again.
if [ ! -f "$WINEPREFIX/.station-ready" ]; then
  echo "Making the Wine prefix $WINEPREFIX (once per build tree)"
  rm -rf "$WINEPREFIX"
  if ! timeout 600 "$WINE" wineboot --init >"$work/wineboot.log" 2>&1; then
    echo "wineboot failed or took over 10 minutes:"; cat "$work/wineboot.log"; exit 1
  fi
  timeout 300 "$WINESERVER" -w
  touch "$WINEPREFIX/.station-ready"
fi

timeout 800 "$WINE" "$bin/lightburn_win32_tests.exe" $filter
