# shellcheck shell=bash disable=SC2154
# Shell functions of the Wine tests that meet the virtual interface, sourced.
# The sourcing script sets WINEPREFIX (absolute),
# run_dir (a scratch folder), wine_run and package (the devsim package folder);
# the display's helpers also want shots (screenshots) and probe, panel_probe.
# world_cleanup ends what these functions started; the script traps EXIT to it.

world_wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"

# fail <text>: a screenshot when there is a display, the mixer's last log
# lines when `log` names its log, and the end of the run. A script may define
# its own after sourcing this.
log=""
fail() {
  [ -n "${DISPLAY:-}" ] && shot failure
  echo "FAIL: $*"
  if [ -n "$log" ] && [ -f "$log" ]; then
    echo "mixer's last lines:"
    tail -n 30 "$log" | tr -d '\r'
  fi
  exit 1
}
xvfb="" trayer=""

world_cleanup() {
  [ -d "$WINEPREFIX" ] && "$world_wineserver" -k 2>/dev/null
  [ -n "$trayer" ] && kill "$trayer" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$run_dir"
}

# wait_for <seconds> <command...>: true once the command succeeds.
wait_for() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# The device lives as long as the wineserver. The one that made the prefix may
# have been started on demand, with a short linger: ours is persistent until
# cleanup, and loads the virtual interface's driver again. On Windows the
# streaming thread runs time-critical in the Pro Audio task; Wine 8 maps that
# to no Linux priority without a raised RLIMIT_NICE. Where allowed, the Wine
# world (server, driver host, Wine's background programs, and what the caller
# starts through world_rt) runs round-robin real-time instead, so that the
# machine's other work is not taken for a late driver.
world_rt=()
own_wineserver() {
  "$world_wineserver" -k 2>/dev/null
  "$world_wineserver" -w
  chrt -r 5 true 2>/dev/null && world_rt=(chrt -r 5) && echo "streaming world: SCHED_RR 5"
  "${world_rt[@]}" "$world_wineserver" -p || fail "no wineserver of our own for the prefix"
  # The first program starts Wine's background programs, the driver host among them.
  "${world_rt[@]}" "$wine_run" "$package/devsimctl.exe" state >/dev/null 2>&1
  wait_for 10 eval 'ctl state >/dev/null' || fail "the virtual bus driver did not load again"
}

# devsimctl.exe, its output without carriage returns, its status kept.
ctl() { "$wine_run" "$package/devsimctl.exe" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
# field <python expression on the state d>: from a fresh state dump.
field() {
  ctl state >"$run_dir/state.json" || { echo "devsimctl state failed ($?): $(head -c 300 "$run_dir/state.json")" >&2; return 1; }
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$run_dir/state.json" "$1"
}
# plugged <python expression on d>: from the state the plug command printed, in $state.
plugged() { python3 -c 'import json,sys; d=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$state" "$1"; }
# device_has <python expression>: the device's state makes it true.
device_has() { [ "$(field "$1")" = True ]; }
# check <json file> <jq condition> <what>: fails with the file when false.
check() {
  jq -e "$2" "$1" >/dev/null || { jq -c . "$1" >&2; fail "$3"; }
}
# late_trip_fits <segment> <expected frames> <buffer frames> <rate>: a jq
# condition on a segment of asio-host's report whose stream the device found in
# trouble. An impulse the host wrote after the device had taken its half goes
# out at a later pass over that half: late by whole passes (two buffers each),
# and by no more than the pass it just missed plus the longest the host went
# without a callback. <segment> is a jq path ("" inside a map over segments).
late_trip_fits() {
  local s="$1" expected="($2)" frames="($3)" rate="$4"
  echo "(($s.roundTrip.maxFrames - $expected) % (2 * $frames) == 0) and" \
    "$s.roundTrip.maxFrames <= $expected + 2 * $frames + $s.intervalUs.max * $rate / 1000000"
}
# ini <file> <group/key>: a value as the mixer's QSettings wrote it.
ini() {
  python3 -c '
import configparser, sys
c = configparser.ConfigParser(interpolation=None)
c.optionxform = str
c.read(sys.argv[1])
group, key = sys.argv[2].split("/")
print(c.get(group, key, fallback="<none>"))' "$1" "$2"
}
# ini_all <file>: every "group/key=value", sorted, space-separated.
ini_all() {
  python3 -c '
import configparser, sys
c = configparser.ConfigParser(interpolation=None)
c.optionxform = str
c.read(sys.argv[1])
print(" ".join(sorted(s + "/" + k + "=" + c[s][k] for s in c.sections() for k in c[s])))' "$1"
}
# 37-byte command packets as the state dump writes them.
packet() { printf '%s%0*d' "$1" $((74 - ${#1})) 0; }
logged() { grep -qF "$2" "$1"; }

# start_display: a private Xvfb display with trayer as the notification area.
# It comes before the prefix's first program: Wine's desktop process, which
# holds the tray, belongs to the display of that program.
# -noreset: a server that resets when its last client leaves refuses connections
# meanwhile, and a probe leaving before trayer connected made trayer fail to start.
start_display() {
  unset DISPLAY
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$run_dir/display" 2>/dev/null &
  xvfb=$!
  wait_for 20 grep -qs . "$run_dir/display" || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$run_dir/display")"
  trayer --edge top --align right --widthtype request --height 32 >"$shots/trayer.log" 2>&1 &
  trayer=$!
  wait_for 20 panel_up || fail "trayer did not come up: $(cat "$shots/trayer.log")"
  empty_width=$(panel_width)
}
shot() { import -display "$DISPLAY" -window root "$shots/$1.png" 2>/dev/null; }
panel() { xdotool search --name '^panel$' 2>/dev/null | head -n 1; }
panel_up() { [ -n "$(panel)" ]; }
panel_width() { xwininfo -id "$(panel)" 2>/dev/null | awk '/Width:/ {print $2}'; }
icon_docked() { [ "$(panel_width)" -gt "$empty_width" ] 2>/dev/null; }
icon_gone() { [ "$(panel_width)" -eq "$empty_width" ] 2>/dev/null; }
click_icon() {
  eval "$(xdotool getwindowgeometry --shell "$(panel)")"
  xdotool mousemove $((X + WIDTH - 11)) $((Y + HEIGHT / 2)) click "$1"
}
# window <title regex>: the first visible window whose title matches.
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
shown() { [ -n "$(window "$1")" ]; }
hidden() { [ -z "$(window "$1")" ]; }
# click_in <window id> <x> <y> [button]: a click at a point of the window.
click_in() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click "${4:-1}"
}
# The tray menu's n-th entry; see wine_mixer_test.sh for the middle click.
menu_entry() {
  click_icon 2
  sleep 1
  click_icon 3
  wait_for 10 shown '^MireltoMixer$' || fail "a right click on the tray icon showed no menu"
  local menu row
  menu=$(window '^MireltoMixer$')
  row=$(python3 "$probe" rows "$menu" | sed -n "${1}p")
  [ -n "$row" ] || fail "the tray menu has no entry $1"
  # shellcheck disable=SC2086
  click_in "$menu" $row
  wait_for 10 hidden '^MireltoMixer$' || fail "the tray menu stayed open"
}
# expect_panel <title> <dials> <phone dials> <buttons> <screenshot>: the main
# window carries the model's title and shows its controls; its id in panel_window.
panel_window=""
expect_panel() {
  wait_for 20 shown "^Mirelto $1 - FW: " || fail "no window titled for the $1"
  panel_window=$(window "^Mirelto $1 - FW: ")
  local layout="" wanted="$2 $3 $4"
  wait_for 10 eval 'layout=$(python3 "$panel_probe" layout "$panel_window"); [ "$layout" = "$wanted" ]' ||
    { shot "$5"; fail "the $1 panel shows dials, phone dials and buttons $layout, not $wanted"; }
  shot "$5"
  echo "$1 panel: $2 dials, $3 phone dials, $4 buttons; title '$(xdotool getwindowname "$panel_window" | tr -d '\0')'"
}
