#!/usr/bin/env bash
# The mixer as installed from the MSI meets the virtual interface under Wine, in
# one prefix with one wineserver (which keeps the plugged device) and one
# private Xvfb display with trayer as the notification area:
#  - a plugged RV2 is found by its PID; a click on the tray icon shows its panel;
#  - a wheel step on MIC1's gain dial and a click on MIC1's 48V reach the device,
#    and rv2.ini and setting.ini hold what the mixer wrote;
#  - unplugged, the window falls back to its not-connected text; plugged again,
#    the panel returns and replays its saved state to the device;
#  - RV1, RV2 MAX and QS each get their own panel;
#  - under a Chinese locale the catalogue loads and the panel shows.
# Screenshots and the mixer's logs go to the given folder.
# Usage: wine_mixer_device_test.sh <MireltoAudio-...-x64.msi> <devsim package dir> <wine-run>
#        <screenshot dir> <prefix dir>
set -uo pipefail
# Wine takes only absolute prefixes.
msi=$(realpath "$1") package=$(realpath "$2") wine_run=$(realpath "$3") shots=$(realpath -m "$4")
here="$(cd "$(dirname "$0")" && pwd)"
probe="$here/screen_probe.py"
panel_probe="$here/panel_probe.py"
export MIRELTO_WINEPREFIX WINEPREFIX
MIRELTO_WINEPREFIX=$(realpath -m "$5") WINEPREFIX=$MIRELTO_WINEPREFIX
mkdir -p "$shots"
rm -f "$shots"/*.png "$shots"/*.log
began=$(date +%s)
run_dir=$(mktemp -d)
# shellcheck source=wine_world.sh
source "$here/wine_world.sh"

trap world_cleanup EXIT
trap 'exit 1' INT TERM
start_display
# seen <count> <text>: the log holds the line at least that often.
seen() { [ "$(grep -cF "$2" "$log")" -ge "$1" ]; }
# rv2_state <MIC1 gain> <MIC1 48V>: rv2.ini with every other key at its default.
rv2_state() {
  echo "Button/HeadphoneMuteIsChecked=false Button/HeadphoneSourceIsChecked=false" \
    "Button/Mic120dBIsChecked=false Button/Mic148VIsChecked=$2 Button/Mic220dBIsChecked=false" \
    "Button/Mic248VIsChecked=false Button/MonitorMic1IsChecked=false Button/MonitorMic2IsChecked=false" \
    "Button/SpeakerDimIsChecked=false Button/SpeakerMuteIsChecked=false Dial/HeadphoneValue=-80" \
    "Dial/Mic1Value=$1 Dial/Mic2Value=0 Dial/OtgToHpValue=0 Dial/OtgToSPValue=0 Dial/SpeakerValue=-80"
}

# A prefix with the product installed from its MSI and the virtual interface's
# driver, no device plugged.
bash "$here/wine_device_prefix.sh" "$msi" "$package" "$WINEPREFIX" >"$shots/prefix.log" 2>&1 ||
  fail "the prefix was not made: $(tail -n 5 "$shots/prefix.log")"
own_wineserver
echo "prefix ready after $(($(date +%s) - began)) s"
exe_path='C:\Program Files\Mirelto Audio\MireltoMixer.exe'
[ -f "$WINEPREFIX/drive_c/Program Files/Mirelto Audio/MireltoMixer.exe" ] ||
  fail "the MSI installed no mixer in C:\\Program Files\\Mirelto Audio"
# Qt logs to the debugger channel unless told otherwise.
"$wine_run" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >/dev/null 2>&1
unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE

mixer=""
start_mixer() {
  log="$1"
  shift
  env "$@" "$wine_run" "$exe_path" >"$log" 2>&1 &
  mixer=$!
  wait_for 120 icon_docked || fail "no tray icon after two minutes"
}
quit_mixer() {
  menu_entry 1
  wait_for 30 eval '! kill -0 "$mixer" 2>/dev/null' || fail "the mixer still runs 30 s after Quit"
  wait "$mixer"
  local status=$?
  [ "$status" -eq 0 ] || fail "the mixer exited with $status after Quit"
  wait_for 20 icon_gone || fail "the tray icon stayed after Quit"
}
# 1. A plugged RV2 is found and its panel shown.
state=$(ctl plug --model RV2) || fail "plug RV2: $state"
firmware=$(plugged 'd["firmwareVersion"]')
start_mixer "$shots/mixer.log" LANG=C.UTF-8
wait_for 30 logged "$log" "Device found with PID: 2" || fail "the mixer did not find the RV2 by its PID"
logged "$log" "Adding rv2 widget to layout." || fail "no RV2 panel added"
hidden '^Mirelto ' || fail "a window showed before the tray icon was clicked"
click_icon 1
expect_panel RV2 4 2 10 1-rv2-panel
title=$(xdotool getwindowname "$panel_window" | tr -d '\0')
[ "$title" = "Mirelto RV2 - FW: $firmware" ] || fail "title '$title' for firmware '$firmware'"

# Qt's per-user application data: C:\users\<name>\AppData\Roaming\<program>.
data=$(find "$WINEPREFIX/drive_c/users" -mindepth 4 -maxdepth 4 -path '*/AppData/Roaming/MireltoMixer' | head -n 1)
[ -n "$data" ] || fail "no MireltoMixer folder in the prefix's per-user application data"
echo "data folder: ${data#"$WINEPREFIX/"}"
# First arrival: the default buffer size reaches the device and is the only option kept.
[ -f "$data/setting.ini" ] || fail "no setting.ini after the device arrived"
[ "$(ini_all "$data/setting.ini")" = "Audio/BufferSize=192" ] || fail "setting.ini holds $(ini_all "$data/setting.ini")"
[ "$(field 'd["bufferSize"], d["usbLatency"], d["audioStarted"]')" = "(192, 8, True)" ] ||
  fail "buffer size, latency, audio at the device: $(field 'd["bufferSize"], d["usbLatency"], d["audioStarted"]')"
[ -f "$data/rv2.ini" ] || fail "no rv2.ini after the RV2 panel showed"
# Every control's key at its default.
[ "$(ini_all "$data/rv2.ini")" = "$(rv2_state 0 false)" ] || fail "rv2.ini at first start: $(ini_all "$data/rv2.ini")"

# 2. MIC1's 48V, clicked: one packet, the device's phantom power on, the file updated.
[ "$(field 'd["mics"][0]["phantom"]')" = False ] || fail "48V on before the click"
read -r x y < <(python3 "$panel_probe" button "$panel_window" 0 1) || fail "no 48V button under MIC1's dial"
click_in "$panel_window" "$x" "$y"
wait_for 15 device_has 'd["mics"][0]["phantom"]' || fail "the click on 48V did not reach the device"
wait_for 10 logged "$log" "Mic 48V switched for channel 1." || fail "no log of the 48V switch"
[ "$(field 'd["lastCommandPackets"][-1]')" = "$(packet 015b000101)" ] ||
  fail "48V packet: $(field 'd["lastCommandPackets"][-1]')"
wait_for 5 eval '[ "$(ini "$data/rv2.ini" Button/Mic148VIsChecked)" = true ]' || fail "rv2.ini did not keep 48V on"

# One wheel step up over MIC1's gain dial: one packet, setMicVolume(1, 2 x 1 dB).
commands=$(field 'd["commandCount"]')
read -r x y < <(python3 "$panel_probe" dial "$panel_window" 0) || fail "no gain dial"
click_in "$panel_window" "$x" "$y" 4
wait_for 15 device_has "d['commandCount'] > $commands" || fail "the wheel step on the gain dial did not reach the device"
sleep 0.5
[ "$(field 'd["commandCount"]')" -eq $((commands + 1)) ] || fail "one wheel step sent $(($(field 'd["commandCount"]') - commands)) packets"
[ "$(field 'd["lastCommandPackets"][-1]')" = "$(packet 01070002010200)" ] ||
  fail "gain packet: $(field 'd["lastCommandPackets"][-1]')"
[ "$(field 'd["mics"][0]["gainDb"]')" = 1.0 ] || fail "MIC1 gain at the device: $(field 'd["mics"][0]["gainDb"]')"
wait_for 5 eval '[ "$(ini "$data/rv2.ini" Dial/Mic1Value)" = 1 ]' || fail "rv2.ini keeps MIC1 at $(ini "$data/rv2.ini" Dial/Mic1Value)"
[ "$(ini_all "$data/rv2.ini")" = "$(rv2_state 1 true)" ] || fail "rv2.ini after 48V and the wheel: $(ini_all "$data/rv2.ini")"
shot 2-rv2-48v-and-gain
echo "PASS: RV2 found by its PID, panel shown; 48V and a gain step reached the device; rv2.ini and setting.ini written"

# 3. Unplugged while the panel shows: the not-connected text; plugged again: the
# panel returns and replays the saved state to a fresh device.
ctl unplug >/dev/null || fail "unplug"
wait_for 15 logged "$log" "Cleared all widgets from base layout." || fail "the mixer did not notice the unplug"
shown "^Mirelto " || fail "the main window went away with the device"
# The log line comes before the window repaints.
wait_for 10 eval '[ "$(python3 "$panel_probe" layout "$panel_window")" = "0 0 0" ]' ||
  { shot 3-unplugged; fail "controls still shown after the unplug"; }
python3 "$probe" glyphs "$panel_window" ffffff >/dev/null || fail "no not-connected text in the main window"
shot 3-unplugged
state=$(ctl plug --model RV2) || fail "plug RV2 again: $state"
# The mixer may have replayed already: the state as plugged.
[ "$(plugged 'd["mics"][0]["phantom"], d["mics"][0]["gainDb"], d["commandCount"]')" = "(False, 0.0, 0)" ] ||
  fail "the new device is not fresh: $(plugged 'd["mics"][0], d["commandCount"]')"
wait_for 30 seen 2 "Device found with PID: 2" || fail "the mixer did not find the RV2 again"
wait_for 15 device_has 'd["mics"][0]["phantom"] and d["mics"][0]["gainDb"] == 1.0' ||
  fail "the saved state was not replayed: $(field 'd["mics"]')"
packets=$(field '" ".join(d["lastCommandPackets"])')
[[ " $packets " == *" $(packet 015b000101) "* ]] || fail "no 48V-on packet among $packets"
[[ " $packets " == *" $(packet 01070002010200) "* ]] || fail "no MIC1 gain packet among $packets"
[ "$(field 'd["mics"][1]["phantom"], d["mics"][1]["gainDb"]')" = "(False, 0.0)" ] || fail "MIC2 changed"
expect_panel RV2 4 2 10 4-rv2-replugged
echo "PASS: unplug shows the not-connected window, the replugged RV2 gets its saved state back"

# 4. The other models, each with its panel.
replug() {
  local lost
  lost=$(grep -cF "Cleared all widgets from base layout." "$log")
  ctl unplug >/dev/null || fail "unplug before the $1"
  wait_for 15 seen $((lost + 1)) "Cleared all widgets from base layout." || fail "the mixer did not notice the unplug before the $1"
  state=$(ctl plug --model "$1") || fail "plug $1: $state"
}
for model in "RV1 1 RV1 2 1 6 rv1" "RV2MAX 18 RV2_MAX 4 2 12 rv2max" "QS 15 QS 2 0 3 qs"; do
  read -r name pid title dials phones buttons file <<<"$model"
  replug "$name"
  wait_for 30 logged "$log" "Device found with PID: $pid" || fail "the mixer did not find the $name by its PID"
  expect_panel "${title/_/ }" "$dials" "$phones" "$buttons" "5-$file-panel"
  [ -f "$data/$file.ini" ] || fail "no $file.ini"
done
echo "PASS: RV1, RV2 MAX and QS found, each with its panel"
quit_mixer

# 5. Under a Chinese locale, with the RV2 again. Wine takes the user locale from
# the C library; the locale is compiled once beside the prefix.
locales="$WINEPREFIX.locale"
if [ ! -d "$locales/zh_CN.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" || fail "cannot compile the zh_CN.UTF-8 locale"
fi
# A device gone here was seen once in a while on a first run (the locale is
# compiled meanwhile): say what the bench and the driver host looked like.
out=$(ctl unplug) || fail "unplug the QS: $out; bench: $(ctl state | tr -d '\n' | cut -c1-300);" \
  "device hosts: $(pgrep -f -a winedevice | tr '\n' ' ')"
state=$(ctl plug --model RV2) || fail "plug RV2 for zh_CN: $state"
start_mixer "$shots/mixer-zh_CN.log" LOCPATH="$locales" LANG=zh_CN.UTF-8
text_log="$shots/mixer-zh_CN.utf8.log"
wait_for 30 eval 'iconv -f GBK -t UTF-8 "$log" >"$text_log" 2>/dev/null && logged "$text_log" "Device found with PID: 2"' ||
  fail "the mixer under zh_CN did not find the RV2"
grep -q "成功加载翻译文件：.*/MireltoDriver_zh_CN.qm" "$text_log" || fail "the zh_CN catalogue did not load"
click_icon 1
expect_panel RV2 4 2 10 6-zh_CN-rv2-panel
# The strip titles (white, topmost) read 麦克风1 麦克风2 音箱 耳机: seven different
# Chinese characters, where missing glyphs would all be the same box.
read -r glyphs shapes < <(python3 "$probe" glyphs "$panel_window" ffffff)
echo "zh_CN strip titles: ${glyphs:-0} glyphs, ${shapes:-0} shapes"
[ "${shapes:-0}" -ge 7 ] || fail "the Chinese strip titles show boxes or nothing"
wait_for 15 device_has 'd["mics"][0]["phantom"] and d["mics"][0]["gainDb"] == 1.0' ||
  fail "the saved state was not replayed under zh_CN"
quit_mixer
echo "PASS: zh_CN catalogue loaded, RV2 panel shown with its saved state"
echo "total $(($(date +%s) - began)) s"
