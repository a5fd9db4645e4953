#!/usr/bin/env bash
# The shipped Windows binaries stream under Wine: a fresh prefix with the
# product installed from its MSI and the virtual interface's kernel driver, a
# virtual RV2 with its loopback on, and asio-host.exe streaming through the
# INSTALLED MireltoASIO.dll (found as "Mirelto Audio" under HKLM\SOFTWARE\ASIO)
# for 5 s at 48 kHz and at 96 kHz at the device's buffer size, then at 64
# frames set on the device. At each one:
#  - every buffer reaches the host once and in order (sample positions step by
#    one buffer from the first to the last switch);
#  - every impulse of the probe comes back, each at the device's loopback
#    delay (one buffer plus the loopback's delay frames);
#  - the host misses no buffer beyond what the device reports: halves missed,
#    or ticks its own clock ran late;
#  - the round trip is printed beside the reported input and output latencies;
#  - after the final release DllCanUnloadNow answers S_OK.
# One wineserver for the whole run (the device lives in its driver host);
# it and every Wine process of the prefix are ended on any way out.
# Usage: wine_asio_stream_test.sh <asio-host.exe> <MireltoAudio-...-x64.msi> <devsim package dir> <prefix>
set -uo pipefail
host="$(realpath "$1")" msi="$(realpath "$2")" package="$(realpath "$3")" prefix="$(realpath -m "$4")"
here="$(cd "$(dirname "$0")" && pwd)"
wine_run="$here/../../scripts/wine-run"
export MIRELTO_WINEPREFIX="$prefix" WINEPREFIX="$prefix"
seconds=5
began=$(date +%s)
run_dir=$(mktemp -d)
# shellcheck source=wine_world.sh
source "$here/wine_world.sh"
trap world_cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  exit 1
}
devsimctl() { "$wine_run" "$package/devsimctl.exe" "$@" 2>"$run_dir/devsimctl.err" | tr -d '\r'; }
state() { devsimctl state; }

bash "$here/wine_device_prefix.sh" "$msi" "$package" "$prefix" >"$run_dir/prefix.log" 2>&1 ||
  { cat "$run_dir/prefix.log"; fail "could not make the prefix"; }
own_wineserver
echo "prefix ready after $(($(date +%s) - began)) s"

devsimctl plug --model RV2 >/dev/null || fail "plug: $(cat "$run_dir/devsimctl.err")"
devsimctl loopback on >/dev/null || fail "loopback: $(cat "$run_dir/devsimctl.err")"
state >"$run_dir/plugged.json" || fail "state: $(cat "$run_dir/devsimctl.err")"
check "$run_dir/plugged.json" '.model == "RV2" and .loopback.enabled' "no RV2 with its loopback on"
delay=$(jq '.loopback.delayFrames' "$run_dir/plugged.json")
# The same plug to the end: no restart of the driver's host forgot it.
generation=$(jq '.generation' "$run_dir/plugged.json")

# The host finds the installed driver, not the build tree's.
"$wine_run" "$host" list --json 2>/dev/null | tr -d '\r' >"$run_dir/list.json"
check "$run_dir/list.json" \
  '[.drivers[] | select(.name == "Mirelto Audio") | .module | test("^c:\\\\program files\\\\mirelto audio\\\\mireltoasio\\.dll$")] == [true]' \
  "\"Mirelto Audio\" is not the installed x64 MireltoASIO.dll"
echo "driver: $(jq -r '.drivers[] | select(.name == "Mirelto Audio") | .module' "$run_dir/list.json")"

# stream_at <rate> [buffer size set on the device first]
stream_at() {
  local rate="$1" size="${2:-}" out="$run_dir/stream-$1-${2:-preferred}.json"
  local after="$run_dir/after-$1-${2:-preferred}.json" status
  if [ -n "$size" ]; then
    devsimctl set --buffer-size "$size" >/dev/null || fail "set --buffer-size $size: $(cat "$run_dir/devsimctl.err")"
  fi
  state >"$run_dir/before.json" || fail "state: $(cat "$run_dir/devsimctl.err")"
  local frames
  frames=$(jq '.bufferSize' "$run_dir/before.json")
  [ -z "$size" ] || [ "$frames" -eq "$size" ] || fail "the device runs at $frames frames, not $size"
  local started=$(date +%s%N)
  "${world_rt[@]}" "$wine_run" "$host" stream "Mirelto Audio" --seconds "$seconds" --rate "$rate" --json \
    2>"$run_dir/host.err" | tr -d '\r' >"$out"
  status=${PIPESTATUS[0]}
  local took=$((($(date +%s%N) - started) / 1000000))
  [ "$status" -eq 0 ] || { cat "$out" "$run_dir/host.err"; fail "asio-host exited with $status at $rate Hz"; }
  state >"$after" || fail "state: $(cat "$run_dir/devsimctl.err")"

  local label="$rate Hz, $frames frames"
  check "$out" ".ok and .sampleRate == $rate and (.segments | length) == 1" "$label: no single segment streamed"
  check "$out" '.segments[0].createBuffers == "ASE_OK" and .segments[0].start == "ASE_OK"' "$label: not started"
  check "$out" ".preferredBufferSize == $frames and .segments[0].bufferSize == $frames" \
    "$label: the host did not stream at the device's size"
  check "$after" ".plugged and .generation == $generation and .sampleRate == $rate and (.streaming | not)" "$label: the device is not the one plugged, stopped, at $rate Hz"
  # What the device reports: halves whose event the host's thread had not taken
  # by the next one, and ticks its own clock ran late by more than a period
  # (the host then sees a gap in the time stamps, the fault being the device's).
  local missed late
  missed=$(jq '.halvesMissed' "$after")
  late=$(jq '.ticksLate' "$after")
  # Sample positions from one buffer to switches × buffer, one buffer a step:
  # every buffer once, in order. A half the host's thread missed, or halves the
  # device's clock skipped when it ran far behind, may show as a gap.
  local s='.segments[0]'
  check "$out" "$s.firstSamplePosition == $frames and $s.firstIndex == 0" "$label: the first buffer is not the first"
  check "$out" "$s.switches > 0 and $s.unrecorded == 0" "$label: switches unrecorded"
  check "$out" "$s.missedBuffers <= $missed + $late and $s.positionGaps + $s.indexRepeats <= $missed + $late" \
    "$label: the host missed buffers the device did not report (halves missed $missed, ticks late $late)"
  if [ "$missed" -eq 0 ] && [ "$late" -eq 0 ]; then
    check "$out" "$s.positionGaps == 0 and $s.indexRepeats == 0" "$label: position gaps or repeated halves"
    check "$out" "$s.lastSamplePosition == $s.switches * $frames" "$label: the last position is not switches × buffer"
    check "$out" '.resyncRequests == 0' "$label: resync requests"
    check "$out" "$s.roundTrip.lost == 0" "$label: an impulse did not come back"
    check "$out" "$s.missedBuffers == 0" "$label: missed buffers"
    # The device's clock against the host's: the frames delivered fill the time streamed.
    check "$out" "($s.lastSamplePosition / $rate - $s.seconds) | fabs < 0.05 + 2 * $frames / $rate" \
      "$label: the frames delivered do not match the time streamed"
  fi
  local trip="$s.roundTrip" expected=$((frames + delay))
  check "$out" "$trip.probes >= 10" "$label: too few impulses came back through the loopback"
  check "$out" "$trip.minFrames == $expected" "$label: round trip under $expected frames (buffer $frames + loopback $delay)"
  # An impulse the host wrote after the device had taken its half goes out at
  # the device's next pass over that half, two buffers on, or at a later pass
  # if the host was held up longer. Only then.
  if [ "$missed" -eq 0 ] && [ "$late" -eq 0 ]; then
    check "$out" "$trip.maxFrames == $expected" "$label: round trip not always $expected frames"
  else
    check "$out" "$(late_trip_fits "$s" "$expected" "$frames" "$rate")" \
      "$label: a late round trip is not a whole pass over the halves late, or later than the host was held up"
  fi
  check "$out" "$s.latencies.result == \"ASE_OK\" and $trip.reportedFrames == $s.latencies.input + $s.latencies.output" \
    "$label: getLatencies"
  check "$out" '.callbacksOutsideStartStop == 0 and .invalidIndexes == 0 and .resetRequests == 0' \
    "$label: callbacks outside start..stop, bad indexes or reset requests"
  check "$out" '.release.finalCount == 0 and .release.canUnloadNow == "S_OK"' \
    "$label: DllCanUnloadNow is not S_OK after the final release"

  jq -r --arg what "$label" --argjson missed "$missed" --argjson late "$late" --argjson took "$took" "
    \"\\(\$what): \\($s.switches) switches in \\($s.seconds * 1000 | round / 1000) s, \" +
    \"missed buffers \\($s.missedBuffers) (device: halves missed \\(\$missed), ticks late \\(\$late)), \" +
    \"intervals median \\($s.intervalUs.median | round) us, p99 \\($s.intervalUs.p99 | round) us, max \\($s.intervalUs.max | round) us\\n\" +
    \"  round trip \\($trip.frames) frames = \\($trip.ms * 1000 | round / 1000) ms measured \" +
    \"(\\($trip.probes) probes, \\($trip.minFrames)..\\($trip.maxFrames), \\($trip.lost) lost); \" +
    \"reported latencies input \\($s.latencies.input) + output \\($s.latencies.output) = \" +
    \"\\($trip.reportedFrames) frames = \\($trip.reportedMs * 1000 | round / 1000) ms\\n\" +
    \"  release: final count \\(.release.finalCount), DllCanUnloadNow \\(.release.canUnloadNow); \" +
    \"host ran \\(\$took / 1000) s\"" "$out"
}

stream_at 48000
stream_at 96000
stream_at 48000 64
echo "PASS: asio-host.exe streamed through the installed driver at 48 kHz, 96 kHz and 64 frames"
echo "total $(($(date +%s) - began)) s"
