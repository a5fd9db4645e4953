#!/usr/bin/env bash
# The Windows mixer from its runnable folder under Wine, on a private Xvfb
# display with a notification area (trayer): it starts with only its tray icon,
# a second copy exits 0 at once, and a click on the icon shows the main window
# with the not-connected text. Screenshots go to the given folder.
# Usage: wine_mixer_test.sh <MireltoMixer.exe> <wine-run> <screenshot dir> <prefix dir>
set -uo pipefail
exe="$1" wine_run="$2" shots="$3"
export MIRELTO_WINEPREFIX="$4"
mkdir -p "$shots"
rm -f "$shots"/*.png

fail() { echo "FAIL: $*"; exit 1; }
shot() { import -display "$DISPLAY" -window root "$shots/$1.png" 2>/dev/null; }
visible_titles() { xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done; }
wineserver_cmd() { if command -v wineserver >/dev/null; then echo wineserver; else echo /usr/lib/wine/wineserver; fi; }

display=""
for n in $(seq 90 130); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
[ -n "$display" ] || fail "no free display number"
export DISPLAY="$display"
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  WINEPREFIX="$MIRELTO_WINEPREFIX" "$(wineserver_cmd)" -k 2>/dev/null
  kill "${trayer:-}" "$xvfb" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done
trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 &
trayer=$!
sleep 1
# The tray panel is "panel"; it widens when an icon docks in it.
panel_width() { xwininfo -id "$(xdotool search --name '^panel$' | head -n 1)" 2>/dev/null | awk '/Width:/ {print $2}'; }
empty_width=$(panel_width)
[ -n "$empty_width" ] || fail "trayer did not come up"

# A new prefix finishes its first-start work (desktop process, updates) first.
"$wine_run" cmd /c exit >/dev/null 2>&1
"$wine_run" "$exe" >"$shots/mixer.log" 2>&1 &
mixer=$!
for _ in $(seq 120); do
  [ "$(panel_width)" -gt "$empty_width" ] 2>/dev/null && break
  sleep 1
done
[ "$(panel_width)" -gt "$empty_width" ] || { shot start-no-icon; fail "no tray icon after two minutes"; }
sleep 2
shot 1-started
visible_titles | grep -qx "Mirelto Driver" && fail "the main window shows before the icon is clicked"

start=$(date +%s)
timeout 60 "$wine_run" "$exe" >"$shots/second.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the second copy exited with $status"
echo "second copy exited 0 after $(($(date +%s) - start)) s"
kill -0 "$mixer" 2>/dev/null || fail "the first copy ended when the second started"

panel=$(xdotool search --name '^panel$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$panel")"
xdotool mousemove $((X + WIDTH - 11)) $((Y + HEIGHT / 2)) click 1
for _ in $(seq 30); do
  visible_titles | grep -qx "Mirelto Driver" && break
  sleep 1
done
shot 2-icon-clicked
visible_titles | grep -qx "Mirelto Driver" || fail "clicking the tray icon showed no main window"
echo "PASS: tray icon only at start, second copy exits 0, a click shows the main window"
