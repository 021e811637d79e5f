#!/usr/bin/env bash
# The Standalone's window carries the logo as its icon (_NET_WM_ICON), which task bars and window
# switchers show. Usage: standalone_window_icon.sh APP. Exit 77 without a display or xprop.
set -u
app="$1"
[[ -n "${DISPLAY:-}" ]] || { echo "SKIP: no display"; exit 77; }
command -v xprop > /dev/null && command -v xdotool > /dev/null || { echo "SKIP: xprop or xdotool missing"; exit 77; }
home="$(mktemp -d)"
env HOME="$home" ORT_DISABLE_TELEMETRY=1 "$app" > "$home/log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"' EXIT
window=""
for _ in $(seq 150); do
    window="$(xdotool search --pid "$pid" 2>/dev/null | head -1)"
    [[ -n "$window" ]] && xprop -id "$window" _NET_WM_ICON 2>/dev/null | grep -q "_NET_WM_ICON(CARDINAL)" && break
    sleep 0.1
done
[[ -n "$window" ]] || { echo "FAIL: the Standalone showed no window"; cat "$home/log"; exit 1; }
# xprop draws the icon, after its size.
size="$(xprop -id "$window" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' | head -1)"
echo "window $window: icon $size"
[[ "$size" == "128x128" ]] || { echo "FAIL: the window has no 128 x 128 icon"; exit 1; }
echo "passed"
