#!/usr/bin/env bash
# Two roads through the whole system under Wine, in one prefix with the product
# installed from its MSI, one wineserver (which keeps the plugged device) and
# one private Xvfb display with trayer; a virtual RV2 with its loopback on.
#  1. Buffer size: asio-host.exe streams at 192 through the installed driver,
#     following reset requests; "128" is chosen in the mixer's settings dialog
#     and "OK" pressed. The device runs 128; the host got a reset request when
#     the size changed and one on OK, re-read 128 each time and streams at 128;
#     every impulse came back at its own buffer size + the loopback's delay (no
#     half of one size in buffers of another); the mixer's listener got 128 in
#     the driver's status message and put it in the dialog's box; setting.ini
#     keeps 128.
#  2. Unplug while streaming: the host gets the reset request, the mixer falls
#     back to its not-connected window; plugged again, the RV2 panel returns and
#     the saved state (48V, buffer size) is replayed to the fresh device.
# Screenshots and the programs' logs go to the given folder.
# Usage: wine_buffer_road_test.sh <asio-host.exe> <MireltoAudio-...-x64.msi> <devsim package dir>
#        <wine-run> <screenshot dir> <prefix dir>
set -uo pipefail
# Wine takes only absolute prefixes.
host=$(realpath "$1") msi=$(realpath "$2") package=$(realpath "$3") wine_run=$(realpath "$4")
shots=$(realpath -m "$5")
here="$(cd "$(dirname "$0")" && pwd)"
probe="$here/screen_probe.py"
panel_probe="$here/panel_probe.py"
export MIRELTO_WINEPREFIX WINEPREFIX
MIRELTO_WINEPREFIX=$(realpath -m "$6") WINEPREFIX=$MIRELTO_WINEPREFIX
mkdir -p "$shots"
rm -f "$shots"/*.png "$shots"/*.log "$shots"/*.json
began=$(date +%s)
run_dir=$(mktemp -d)
# shellcheck source=wine_world.sh
source "$here/wine_world.sh"

trap world_cleanup EXIT
trap 'exit 1' INT TERM
# seen <count> <text>: the mixer's log holds the line at least that often.
seen() { [ "$(grep -cF "$2" "$log")" -ge "$1" ]; }
# box_text <window>: the ink of the text in the window's topmost light box (the
# buffer-size box), inside its focus ring and left of its arrow, as a digest:
# the same number shows the same digest.
box_text() {
  python3 -c '
import hashlib, os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(sys.argv[1]))
from screen_probe import capture
width, height, pixel = capture(sys.argv[2])
light = lambda x, y: min(pixel(x, y)) > 200
rows = [y for y in range(height) if sum(light(x, y) for x in range(width)) > 60]
if not rows:
    sys.exit(1)
top = rows[0]
bottom = top
while bottom + 1 < height and bottom + 1 in rows:
    bottom += 1
xs = [x for x in range(width) if light(x, top + 2)]
left, right = xs[0], xs[-1]
ink = "".join("#" if sum(pixel(x, y)) < 300 else "." for y in range(top + 5, bottom - 4) for x in range(left + 5, right - 25))
if "#" not in ink:
    sys.exit(1)
print(hashlib.sha1(ink.encode()).hexdigest()[:12])' "$probe" "$1"
}

start_display
bash "$here/wine_device_prefix.sh" "$msi" "$package" "$WINEPREFIX" >"$shots/prefix.log" 2>&1 ||
  fail "the prefix was not made: $(tail -n 5 "$shots/prefix.log")"
exe_path='C:\Program Files\Mirelto Audio\MireltoMixer.exe'
[ -f "$WINEPREFIX/drive_c/Program Files/Mirelto Audio/MireltoMixer.exe" ] ||
  fail "the MSI installed no mixer in C:\\Program Files\\Mirelto Audio"
# Qt logs to the debugger channel unless told otherwise.
"$wine_run" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >/dev/null 2>&1
# The Wine world that streams runs real-time where allowed (see own_wineserver);
# the mixer, the display and the probes stay ordinary programs.
own_wineserver
echo "prefix ready after $(($(date +%s) - began)) s"
unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE

state=$(ctl plug --model RV2) || fail "plug RV2: $state"
ctl loopback on >/dev/null || fail "loopback on"
[ "$(field 'd["model"], d["loopback"]["enabled"]')" = "('RV2', True)" ] || fail "no RV2 with its loopback on"
delay=$(field 'd["loopback"]["delayFrames"]')

log="$shots/mixer.log"
"$wine_run" "$exe_path" >"$log" 2>&1 &
wait_for 120 icon_docked || fail "no tray icon after two minutes"
wait_for 30 logged "$log" "Device found with PID: 2" || fail "the mixer did not find the RV2 by its PID"
data=$(find "$WINEPREFIX/drive_c/users" -mindepth 4 -maxdepth 4 -path '*/AppData/Roaming/MireltoMixer' | head -n 1)
[ -n "$data" ] || fail "no MireltoMixer folder in the prefix's per-user application data"
wait_for 10 eval '[ "$(ini "$data/setting.ini" Audio/BufferSize)" = 192 ]' ||
  fail "setting.ini holds no buffer size 192 after the device arrived"
[ "$(field 'd["bufferSize"], d["audioStarted"], d["streaming"]')" = "(192, True, False)" ] ||
  fail "buffer size, audio, streaming at the device: $(field 'd["bufferSize"], d["audioStarted"], d["streaming"]')"
echo "mixer up with the RV2 after $(($(date +%s) - began)) s"

# stream <json out> <seconds> [option...]: asio-host in the background.
streamer=""
stream() {
  local out="$1" seconds="$2"
  shift 2
  "${world_rt[@]}" "$wine_run" "$host" stream "Mirelto Audio" --seconds "$seconds" --json "$@" \
    >"$out.raw" 2>"$out.err" &
  streamer=$!
  wait_for 20 device_has 'd["streaming"]' || fail "asio-host did not start streaming: $(cat "$out.err")"
}
# finish <json out>: waits for the host, which must end with 0.
finish() {
  wait "$streamer"
  local status=$?
  tr -d '\r' <"$1.raw" >"$1"
  [ "$status" -eq 0 ] || { cat "$1" "$1.err"; fail "asio-host exited with $status"; }
}

# 1. The buffer-size road.
out="$shots/host-buffer-road.json"
ctl state >"$run_dir/before.json" || fail "state before the buffer road"
stream "$out" 20 --follow-resets
streamed_at=$(date +%s)
menu_entry 2
wait_for 10 shown '^Settings$' || fail "Setup in the tray menu showed no settings dialog"
dialog=$(window '^Settings$')
shot 1-settings-192
shows_192=$(box_text "$dialog") || fail "no text in the buffer size box"
# The buffer size box has the focus, once the dialog has the display's input
# focus too; one step up from 192 is 128 (typing "1" would pass through 1024).
xdotool windowfocus --sync "$dialog"
xdotool key Up
wait_for 15 device_has 'd["bufferSize"] == 128' || fail "choosing 128 did not reach the device: $(field 'd["bufferSize"]')"
shot 2-settings-128-chosen
shows_128=$(box_text "$dialog") || fail "no text in the buffer size box"
[ "$shows_128" != "$shows_192" ] || fail "the buffer size box looks the same at 128 as at 192"
wait_for 5 eval '[ "$(ini "$data/setting.ini" Audio/BufferSize)" = 128 ]' ||
  fail "setting.ini keeps $(ini "$data/setting.ini" Audio/BufferSize)"
# The driver asks the host for a reset as soon as the device's size changes;
# started again, it reports its new size to the mixer's listener. OK waits for
# that: pressed while the host restarts, it would find no reset pipe.
restarted="Received data from pipe: 8 128 48000 1 0"
wait_for 15 seen 1 "$restarted" || fail "the host did not start again at 128, or the listener got no status message with 128"
wait_for 5 logged "$log" "Pannel ASIO Buffer Size changed to: 128" || fail "the listener did not put 128 in the dialog's box"
button=$(python3 "$probe" run "$dialog" 008888 30) || fail "no OK button in the settings dialog"
# shellcheck disable=SC2086
click_in "$dialog" $button
wait_for 10 hidden '^Settings$' || fail "OK did not hide the settings dialog"
wait_for 10 logged "$log" "ASIO reset signal sent successfully." || fail "OK sent no reset signal to the driver"
echo "128 chosen and OK pressed $(($(date +%s) - streamed_at)) s into the stream"
wait_for 15 seen 2 "$restarted" || fail "the host did not start again after OK's reset"
finish "$out"
ctl state >"$run_dir/after.json" || fail "state after the buffer road"
check "$run_dir/after.json" '.bufferSize == 128 and .audioStarted and (.streaming | not)' "the device does not run 128"
missed=$(jq '.halvesMissed' "$run_dir/after.json") late=$(jq '.ticksLate' "$run_dir/after.json")
check "$out" '.ok and .preferredBufferSize == 192 and .segments[0].bufferSize == 192' "the host did not begin at 192"
check "$out" '.resetRequests >= 2 and .resetsFollowed >= 2 and (.segments | length) >= 3' \
  "the host did not follow both reset requests (the device's size, OK)"
check "$out" '[.segments[] | .createBuffers == "ASE_OK" and .start == "ASE_OK"] | all' "a segment did not start"
check "$out" '[.segments[1:][] | .bufferSize == 128] | (length >= 1 and all)' "the host did not stream at 128 after the reset"
check "$out" '.callbacksOutsideStartStop == 0 and .invalidIndexes == 0' "callbacks outside start..stop or bad indexes"
check "$out" '.release.finalCount == 0 and .release.canUnloadNow == "S_OK"' "DllCanUnloadNow is not S_OK after the final release"
# Every impulse that came back did so at its segment's buffer plus the
# loopback's delay; one written while the host took a half late may come back
# a buffer or two later. Only then: the device's totals span every segment
# (its per-stream counts, the last one only).
total() { jq "(.halvesMissedTotal + .ticksLateTotal)" "$1"; }
trouble=$(($(total "$run_dir/after.json") - $(total "$run_dir/before.json")))
check "$out" "[.segments[] | select(.roundTrip.probes > 0) | .roundTrip.minFrames == .bufferSize + $delay] | all" \
  "a round trip was under buffer + $delay frames"
if [ "$trouble" -eq 0 ]; then
  check "$out" "[.segments[] | select(.roundTrip.probes > 0) | .roundTrip.maxFrames == .bufferSize + $delay] | all" \
    "a round trip was not buffer + $delay frames, and the device counted no half missed nor tick late"
else
  check "$out" "[.segments[] | select(.roundTrip.probes > 0) | $(late_trip_fits "" ".bufferSize + $delay" .bufferSize "$(jq .sampleRate "$out")")] | all" \
    "a late round trip is not a whole pass over the halves late, or later than the host was held up"
fi
s='.segments[-1]'
echo "device over the whole road: halves missed and ticks late $trouble"
check "$out" "$s.roundTrip.probes >= 10" "too few impulses came back at 128"
check "$out" "$s.firstSamplePosition == 128 and $s.firstIndex == 0 and $s.unrecorded == 0" "the stream at 128 did not begin with its first buffer"
# The device's counts are those of its last stream, the host's last segment.
check "$out" "$s.missedBuffers <= $missed + $late and $s.positionGaps + $s.indexRepeats <= $missed + $late" \
  "the host missed buffers at 128 the device did not report (halves missed $missed, ticks late $late)"
if [ "$missed" -eq 0 ] && [ "$late" -eq 0 ]; then
  check "$out" "$s.roundTrip.lost == 0 and $s.lastSamplePosition == $s.switches * 128" "impulses lost or positions off at 128"
fi
jq -r "\"host: segments \\([.segments[].bufferSize]), reset requests \\(.resetRequests) at \\(.resetRequestSeconds) s, followed \\(.resetsFollowed); \" +
  \"at 128: \\($s.switches) switches, round trip \\($s.roundTrip.minFrames)..\\($s.roundTrip.maxFrames) frames over \\($s.roundTrip.probes) probes, \\($s.roundTrip.lost) lost\"" "$out"
# The dialog again: its box shows what the listener put there.
menu_entry 2
wait_for 10 shown '^Settings$' || fail "Setup showed no settings dialog the second time"
dialog=$(window '^Settings$')
wait_for 5 eval '[ "$(box_text "$dialog")" = "$shows_128" ]' ||
  { shot 3-settings-after-reset; fail "the buffer size box does not show 128 after the reset"; }
shot 3-settings-after-reset
# shellcheck disable=SC2086
click_in "$dialog" $button
wait_for 10 hidden '^Settings$' || fail "OK did not hide the settings dialog"
echo "PASS: 128 chosen in the dialog reached the device, the host followed the reset to 128 with its loopback intact, the listener got 128, setting.ini keeps it"

# 2. Unplug while streaming, with the RV2 panel shown and MIC1's 48V switched on.
click_icon 1
expect_panel RV2 4 2 10 4-rv2-panel
read -r x y < <(python3 "$panel_probe" button "$panel_window" 0 1) || fail "no 48V button under MIC1's dial"
click_in "$panel_window" "$x" "$y"
wait_for 15 device_has 'd["mics"][0]["phantom"]' || fail "the click on 48V did not reach the device"
wait_for 5 eval '[ "$(ini "$data/rv2.ini" Button/Mic148VIsChecked)" = true ]' || fail "rv2.ini did not keep 48V on"
out="$shots/host-unplug.json"
stream "$out" 5
shot 5-rv2-panel-streaming
lost=$(grep -cF "Cleared all widgets from base layout." "$log")
ctl unplug >/dev/null || fail "unplug"
wait_for 15 seen $((lost + 1)) "Cleared all widgets from base layout." || fail "the mixer did not notice the unplug"
wait_for 10 eval '[ "$(python3 "$panel_probe" layout "$panel_window")" = "0 0 0" ]' ||
  { shot 6-unplugged; fail "controls still shown after the unplug"; }
python3 "$probe" glyphs "$panel_window" ffffff >/dev/null || fail "no not-connected text in the main window"
shot 6-unplugged
finish "$out"
check "$out" '.ok and .segments[0].switches > 0' "the host did not stream before the unplug"
check "$out" '.resetRequests >= 1 and .resetsFollowed == 0' "the host got no reset request when the device went"
jq -r '"host: reset requests \(.resetRequests) at \(.resetRequestSeconds) s"' "$out"

found=$(grep -cF "Device found with PID: 2" "$log")
state=$(ctl plug --model RV2) || fail "plug RV2 again: $state"
# A fresh device starts at a size of its own, not the one saved.
[ "$(plugged 'd["mics"][0]["phantom"], d["bufferSize"] != 128, d["commandCount"]')" = "(False, True, 0)" ] ||
  fail "the new device is not fresh: $(plugged 'd["mics"][0], d["bufferSize"], d["commandCount"]')"
wait_for 30 seen $((found + 1)) "Device found with PID: 2" || fail "the mixer did not find the RV2 again"
wait_for 15 device_has 'd["mics"][0]["phantom"]' || fail "the saved 48V was not replayed: $(field 'd["mics"][0]')"
packets=$(field '" ".join(d["lastCommandPackets"])')
[[ " $packets " == *" $(packet 015b000101) "* ]] || fail "no 48V-on packet among $packets"
expect_panel RV2 4 2 10 7-replugged
echo "PASS: unplugged while streaming, the host got the reset request and the mixer its not-connected window;" \
  "replugged, the panel returned and replayed its saved 48V"
# The saved options reach the fresh device too, as at the first arrival.
wait_for 10 device_has 'd["bufferSize"] == 128' ||
  fail "the replugged device runs $(field 'd["bufferSize"]') frames, setting.ini keeps $(ini "$data/setting.ini" Audio/BufferSize)"
echo "PASS: the saved buffer size reached the replugged device"
echo "total $(($(date +%s) - began)) s"
