#!/usr/bin/env bash
# devsimctl.exe against the kernel driver in the group's prefix: plug, state
# JSON, values and their refusals, generator, loopback, faults, unplug.
# Usage: wine_devsimctl_test.sh <devsimctl.exe>   (prefix: MIRELTO_WINEPREFIX)
set -uo pipefail
ctl="$1"
run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"
fail() { echo "FAIL: $*"; exit 1; }
ctl() { "$run" "$ctl" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
# field <json> <python expression on d>
field() { python3 -c 'import json,sys; d=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }

# A wineserver that started with this test loads the driver meanwhile.
for _ in $(seq 1 50); do ctl state >/dev/null 2>&1 && break; sleep 0.2; done
ctl unplug >/dev/null 2>&1
state="$(ctl plug --model QS)" || fail "plug: $state"
[ "$(field "$state" 'd["pid"], d["inputs"], d["outputs"], d["plugged"]')" = "(15, 8, 8, True)" ] ||
  fail "QS state: $(field "$state" 'd["pid"], d["inputs"], d["outputs"], d["plugged"]')"
[[ "$(field "$state" 'd["path"]')" == '\\?\'*'#{8e3f2a71-5c4d-4b9e-a1d2-6f70c3b9e415}' ]] ||
  fail "path: $(field "$state" 'd["path"]')"

# The device refuses what it cannot take, with its reason.
ctl set --buffer-size 128 >/dev/null || fail "buffer size 128"
out="$(ctl set --buffer-size 100)" && fail "buffer size 100 taken"
[[ "$out" == *"32..2048"* ]] || fail "refusal of 100 frames said: $out"
out="$(ctl set --sample-rate 12345)" && fail "rate 12345 taken"
ctl set --audio on --usb-latency 16 --firmware V9.9.9-zzz >/dev/null || fail "values: $?"
ctl generator 2 noise --level -6 >/dev/null || fail "generator"
out="$(ctl generator 9 sine)" && fail "generator on input 9 of a QS taken"
ctl loopback on --delay 32 >/dev/null || fail "loopback"
ctl fault --code IOCTL_GET_DEVICE_PID --fail 2 --error 1450 >/dev/null || fail "fault"
ctl fault --usb-errors 3 >/dev/null || fail "usb errors"

state="$(ctl state)" || fail "state"
[ "$(field "$state" 'd["bufferSize"], d["usbLatency"], d["firmwareVersion"], d["audioStarted"]')" = \
  "(128, 16, 'V9.9.9-zzz', True)" ] || fail "values: $(field "$state" 'd["bufferSize"], d["usbLatency"], d["firmwareVersion"]')"
[ "$(field "$state" 'd["generators"][2]["signal"], d["generators"][2]["levelDb"]')" = "('noise', -6.0)" ] ||
  fail "generator: $(field "$state" 'd["generators"][2]')"
[ "$(field "$state" 'd["loopback"]["enabled"], d["loopback"]["delayFrames"]')" = "(True, 32)" ] ||
  fail "loopback: $(field "$state" 'd["loopback"]')"
[ "$(field "$state" 'd["faults"][0]["error"], d["faults"][0]["remaining"], d["usbErrorCount"]')" = "(1450, 2, 3)" ] ||
  fail "faults: $(field "$state" 'd["faults"], d["usbErrorCount"]')"
out="$(ctl fault --clear)" || fail "fault --clear: $out"
[ "$(field "$(ctl state)" 'len(d["faults"])')" = 0 ] || fail "faults not cleared"

ctl unplug >/dev/null || fail "unplug"
[ "$(field "$(ctl state)" 'd["plugged"], d["path"]')" = "(False, '')" ] || fail "still plugged after unplug"
out="$(ctl unplug)" && fail "a second unplug succeeded"
echo "PASS"
