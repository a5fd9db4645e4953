#!/usr/bin/env bash
# The Windows mixer from its runnable folder under Wine, on a private Xvfb
# display with a notification area (trayer), one Wine prefix and one wineserver
# for the whole run:
#  - it starts with only its tray icon; a second copy exits 0 at once; a click
#    on the icon shows the main window with the not-connected text;
#  - its data folder is in the prefix's per-user application data;
#  - "Setup" in the tray menu shows the settings dialog;
#  - a status message with openPanel set on the driver's pipe (sent by
#    pipe_peer, a Windows program) brings the dialog to the front;
#  - "OK" connects to the driver's reset pipe, where pipe_peer reads the byte;
#  - "Quit" in the tray menu ends the process with status 0;
#  - under a Chinese locale the zh_CN catalogue loads and the menu and dialog
#    show Chinese characters, not boxes.
# Screenshots and the mixer's logs go to the given folder.
# Usage: wine_mixer_test.sh <MireltoMixer.exe> <wine-run> <screenshot dir> <prefix dir> <pipe_peer.exe>
set -uo pipefail
exe="$1" wine_run="$2" shots="$3" peer="$5"
probe="$(dirname "$0")/screen_probe.py"
export MIRELTO_WINEPREFIX="$4" WINEPREFIX="$4"
mkdir -p "$shots"
rm -f "$shots"/*.png "$shots"/*.log
began=$(date +%s)
unset DISPLAY

fail() {
  [ -n "${DISPLAY:-}" ] && shot failure
  echo "FAIL: $*"
  exit 1
}
shot() { import -display "$DISPLAY" -window root "$shots/$1.png" 2>/dev/null; }
# wait_for <seconds> <command...>: true once the command succeeds.
wait_for() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
wineserver_cmd() { if command -v wineserver >/dev/null; then echo wineserver; else echo /usr/lib/wine/wineserver; fi; }

# Processes this script started, ended on every way out. Wine's own processes
# (the mixer, pipe_peer, explorer's tray) go with the prefix's wineserver.
xvfb="" trayer=""
run_dir=$(mktemp -d)
cleanup() {
  [ -d "$WINEPREFIX" ] && "$(wineserver_cmd)" -k 2>/dev/null
  [ -n "$trayer" ] && kill "$trayer" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A display of our own: Xvfb picks a free number and reports it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$run_dir/display" 2>/dev/null &
xvfb=$!
wait_for 20 grep -q . "$run_dir/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$run_dir/display")"
trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 &
trayer=$!
panel() { xdotool search --name '^panel$' 2>/dev/null | head -n 1; }
panel_up() { [ -n "$(panel)" ]; }
wait_for 20 panel_up || fail "trayer did not come up"
# The panel widens when an icon docks in it.
panel_width() { xwininfo -id "$(panel)" 2>/dev/null | awk '/Width:/ {print $2}'; }
empty_width=$(panel_width)
icon_docked() { [ "$(panel_width)" -gt "$empty_width" ] 2>/dev/null; }
icon_gone() { [ "$(panel_width)" -eq "$empty_width" ] 2>/dev/null; }
click_icon() {
  eval "$(xdotool getwindowgeometry --shell "$(panel)")"
  xdotool mousemove $((X + WIDTH - 11)) $((Y + HEIGHT / 2)) click "$1"
}

window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
shown() { [ -n "$(window "$1")" ]; }
hidden() { [ -z "$(window "$1")" ]; }
# above <title> <title>: the first window is higher in the stacking order
# (xwininfo lists the root's children top first).
above() {
  local one two
  one=$(printf '0x%x' "$(window "$1")") two=$(printf '0x%x' "$(window "$2")")
  xwininfo -root -children | awk -v a="$one" -v b="$two" '
    $1 == a && !seen { found = 1 } $1 == b { seen = 1 } END { exit !found }'
}
# click_in <window id> <x> <y>: a click at a point of the window.
click_in() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}
# menu_entry <n> [screenshot]: the tray menu's n-th entry (separators do not count).
# The menu is a popup window of its own, named after the program.
# Under Wine a click on the icon first makes the tray's window active; when a
# window of the mixer was active, Qt learns of its deactivation only after it
# opened the menu, and closes the menu at once. A middle click, which the
# mixer ignores, hands the activation over beforehand.
menu_entry() {
  click_icon 2
  sleep 1
  click_icon 3
  wait_for 10 shown MireltoMixer || fail "a right click on the tray icon showed no menu"
  local menu row
  menu=$(window MireltoMixer)
  [ -z "${2:-}" ] || shot "$2"
  row=$(python3 "$probe" rows "$menu" | sed -n "${1}p")
  [ -n "$row" ] || fail "the tray menu has no entry $1"
  # shellcheck disable=SC2086
  click_in "$menu" $row
  wait_for 10 hidden MireltoMixer || fail "the tray menu stayed open"
}
click_ok() {
  local button
  button=$(python3 "$probe" run "$(window Settings)" 008888 30) || fail "no OK button in the settings dialog"
  # shellcheck disable=SC2086
  click_in "$(window Settings)" $button
}
logged() { grep -qF "$2" "$1"; }

# Qt's log goes to the debugger channel unless told otherwise; the prefix's user
# environment is what a Windows program sees.
# The first wine-run also makes the prefix, which needs a wineserver that ends.
"$wine_run" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >/dev/null 2>&1
"$(wineserver_cmd)" -w
"$(wineserver_cmd)" -p || fail "no wineserver for the prefix"
unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE

mixer=""
# start_mixer <log> [variable=value...]: the mixer in the background, up to its tray icon.
start_mixer() {
  local log="$1"
  shift
  env "$@" "$wine_run" "$exe" >"$log" 2>&1 &
  mixer=$!
  wait_for 120 icon_docked || fail "no tray icon after two minutes"
}
# quit_mixer <log>: "Quit" from the tray menu, then the process must end with 0.
quit_mixer() {
  menu_entry 1
  wait_for 30 eval '! kill -0 "$mixer" 2>/dev/null' || fail "the mixer still runs 30 s after Quit"
  wait "$mixer"
  local status=$?
  [ "$status" -eq 0 ] || fail "the mixer exited with $status after Quit"
  logged "$1" "Settings dialog closed and resources cleaned up." || fail "the mixer did not tear down"
  wait_for 20 icon_gone || fail "the tray icon stayed after Quit"
}

# The prefix outlives the run: its data folder must be this run's.
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/MireltoMixer
log="$shots/mixer.log"
start_mixer "$log" LANG=C.UTF-8
sleep 1
shot 1-started
shown "Mirelto Driver" && fail "the main window shows before the icon is clicked"
shown Settings && fail "the settings dialog shows before it is asked for"

start=$(date +%s)
timeout 60 "$wine_run" "$exe" >"$shots/second.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the second copy exited with $status"
echo "second copy exited 0 after $(($(date +%s) - start)) s"
kill -0 "$mixer" 2>/dev/null || fail "the first copy ended when the second started"

click_icon 1
wait_for 30 shown "Mirelto Driver" || fail "clicking the tray icon showed no main window"
shot 2-icon-clicked

# Qt's per-user application data under Wine: C:\users\<name>\AppData\Roaming\<program>.
data=$(find "$WINEPREFIX/drive_c/users" -mindepth 4 -maxdepth 4 -path '*/AppData/Roaming/MireltoMixer' | head -n 1)
[ -n "$data" ] || fail "no MireltoMixer folder in the prefix's per-user application data"
echo "data folder: ${data#"$WINEPREFIX/"}"
# Options are saved only once a device took them, and Wine has no device.
[ -e "$data/setting.ini" ] && fail "setting.ini written although no option reached a device"

menu_entry 2 3-tray-menu
wait_for 10 shown Settings || fail "Setup in the tray menu showed no settings dialog"
shot 4-settings-from-menu

# OK with no driver listening: the dialog hides and the open error is logged.
click_ok
wait_for 10 hidden Settings || fail "OK did not hide the settings dialog"
wait_for 10 logged "$log" "Error: Could not open pipe. Error code: 2" ||
  fail "OK without a driver did not log the open error with its code"

# The driver asks for the control panel while the dialog is hidden.
"$wine_run" "$peer" send 256 1 || fail "pipe_peer could not send the status message"
wait_for 10 logged "$log" "Received data from pipe: 8 256 48000 1 1" || fail "the listener got no status message"
wait_for 10 shown Settings || fail "openPanel did not show the settings dialog"
wait_for 10 above Settings "Mirelto Driver" || fail "openPanel did not bring the settings dialog to the front"
logged "$log" "Received signal from pipe thread to show settings window." || fail "no log of the show request"
shot 5-settings-on-driver-request

# OK with the driver's reset pipe served: one connection, the byte "1".
peer_log="$shots/pipe_peer.log"
"$wine_run" "$peer" listen 30 >"$peer_log" 2>&1 &
listener=$!
wait_for 20 logged "$peer_log" listening || fail "pipe_peer did not serve the reset pipe"
click_ok
wait "$listener" || fail "pipe_peer got no reset signal: $(tr -d '\r' <"$peer_log")"
grep -q "received 0x31\$" <(tr -d '\r' <"$peer_log") || fail "the reset signal was not the byte 0x31"
wait_for 10 hidden Settings || fail "OK did not hide the settings dialog"
wait_for 10 logged "$log" "ASIO reset signal sent successfully." || fail "no log of the reset signal"

# Quit while the settings dialog is open.
menu_entry 2
wait_for 10 shown Settings || fail "Setup showed no settings dialog the second time"
quit_mixer "$log"
echo "PASS: tray icon only at start, second copy exits 0, main window, settings from the menu," \
  "openPanel raises it, OK reaches the reset pipe, Quit ends the process"

# Under a Chinese locale. Wine takes the user locale from the C library, so the
# locale is compiled once into the build tree.
locales="$WINEPREFIX.locale"
if [ ! -d "$locales/zh_CN.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" || fail "cannot compile the zh_CN.UTF-8 locale"
fi
log="$shots/mixer-zh_CN.log"
start_mixer "$log" LOCPATH="$locales" LANG=zh_CN.UTF-8
# The log is in the Windows code page of the locale.
text_log="$shots/mixer-zh_CN.utf8.log"
wait_for 10 eval 'iconv -f GBK -t UTF-8 "$log" >"$text_log" 2>/dev/null && logged "$text_log" "成功加载翻译文件："' ||
  fail "no catalogue loaded under zh_CN"
logged "$text_log" "系统返回的语言代码： zh_CN" || fail "Qt's system locale under LANG=zh_CN.UTF-8 is not zh_CN"
grep -q "成功加载翻译文件：.*/MireltoDriver_zh_CN.qm" "$text_log" || fail "the zh_CN catalogue did not load"

menu_entry 2 6-zh_CN-tray-menu
wait_for 10 shown Settings || fail "Setup in the Chinese tray menu showed no settings dialog"
shot 7-zh_CN-settings
# The dialog's title label (cyan) reads "设置": two different characters, where
# missing glyphs would be two identical boxes.
read -r glyphs shapes < <(python3 "$probe" glyphs "$(window Settings)" 00ffff)
echo "zh_CN title label: ${glyphs:-0} glyphs, ${shapes:-0} shapes"
[ "${shapes:-0}" -ge 2 ] || fail "the Chinese title label shows boxes or nothing"
quit_mixer "$log"
echo "PASS: zh_CN catalogue loaded, Chinese labels drawn"
echo "total $(($(date +%s) - began)) s"
