#!/usr/bin/env bash
# Installs what is missing, builds the Linux preset and runs the product on the
# virtual interface: a virtual RV2 behind the virtual bus driver, the ASIO
# driver registered and streaming a test signal through the command-line host.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
if [ ! -f build/linux/CMakeCache.txt ]; then
  cmake --preset linux >/dev/null
fi
cmake --build --preset linux -j "$(nproc)"

bin=build/linux
export MIRELTO_RUNTIME_DIR="${MIRELTO_RUNTIME_DIR:-$PWD/build/demo-runtime}"
export MIRELTO_REGISTRY_FILE="${MIRELTO_REGISTRY_FILE:-$PWD/build/demo-registry.txt}"
mkdir -p "$MIRELTO_RUNTIME_DIR" && chmod 700 "$MIRELTO_RUNTIME_DIR"

logs="$PWD/build/demo-logs"
mkdir -p "$logs"

# The driver prints a line for each device open (it reopens the device at every
# entry point); they go to a log so the report stays readable.
quiet_driver() {
  local log="$1"
  shift
  local rc=0
  "$@" >"$log" 2>&1 || rc=$?
  grep -v -E "^(DevicePath: |Opened the device successfully\.$|Thread created successfully\.)" "$log"
  echo "   (the driver's own console lines are in $log)"
  return $rc
}

ctl="$bin/devsim/devsimctl"
cleanup() { "$ctl" stop >/dev/null 2>&1 || true; }
trap cleanup EXIT

echo "== Starting the virtual bus driver with a virtual RV2"
"$ctl" start
"$ctl" plug --model RV2

if [ -x "$bin/tools/asio-host/asio-host" ]; then
  host="$bin/tools/asio-host/asio-host"
  echo "== Registering the ASIO driver"
  "$host" register "$bin/asio_driver/MireltoASIO.dll"
  echo "== Installed ASIO drivers"
  "$host" list
  echo "== What the driver reports"
  quiet_driver "$logs/asio-info.log" "$host" info "Mirelto Audio"
  echo "== Streaming a test signal for 5 s (128 frames, 48000 Hz, loopback on)"
  "$ctl" set --buffer-size 128
  "$ctl" loopback on
  quiet_driver "$logs/asio-stream.log" "$host" stream "Mirelto Audio" --seconds 5 --buffer 128 --rate 48000
fi

echo "== Device state (all of it in $logs/device-state.json)"
"$ctl" state >"$logs/device-state.json"
grep -E '"(model|serial|bufferSize|sampleRate|usbLatency|halvesSignalled|halvesMissed|firmwareVersion)"' \
  "$logs/device-state.json" | sed 's/^ */   /'

# The whole product: the audio service, the mixer in the notification area and
# a host streaming through the driver while the mixer follows it.
mixer="$bin/mixer/shell/MireltoMixer"
service="$bin/tools/audio-service/audio-service"
if [ -x "$mixer" ] && [ -x "$service" ]; then
  rm -f "$logs/audio-service.jsonl"
  pids=()
  stop_product() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    cleanup
  }
  trap stop_product EXIT

  echo "== Starting the audio-service stand-in"
  "$service" --record "$logs/audio-service.jsonl" >"$logs/audio-service.log" 2>&1 &
  pids+=($!)

  if [ -n "${DISPLAY:-}" ]; then
    echo "== Starting MireltoMixer on display $DISPLAY"
    echo "   Its icon is in the notification area: click it for the RV2 panel, right-click it for"
    echo "   the menu (Setup, Main Window, Upgrade Firmware, Quit)."
    platform=xcb
  else
    echo "== No display: starting MireltoMixer without one (the offscreen platform)"
    echo "   To see its tray icon and window, give it a display with a notification area, e.g.:"
    echo "     Xvfb :5 -screen 0 1280x800x24 &  DISPLAY=:5 trayer --edge top --align right &"
    echo "     DISPLAY=:5 bash scripts/run.sh"
    echo "   and look with: import -display :5 -window root screen.png"
    platform=offscreen
  fi
  QT_QPA_PLATFORM=$platform "$mixer" >"$logs/mixer.log" 2>&1 &
  mixer_pid=$!
  pids+=("$mixer_pid")
  for _ in $(seq 50); do
    grep -q "Device found with PID:" "$logs/mixer.log" && break
    sleep 0.2
  done
  echo "== What the mixer found"
  grep -E "^(Device found with PID:|Adding .* widget to layout\.)" "$logs/mixer.log" || echo "   (nothing yet: see $logs/mixer.log)"

  if [ -n "${host:-}" ]; then
    echo "== Streaming a test signal for 5 s at the driver's preferred size while the mixer listens"
    quiet_driver "$logs/asio-stream-mixer.log" "$host" stream "Mirelto Audio" --seconds 5 --follow-resets ||
      echo "   (the stream failed; see above)"
    sleep 0.5
    echo "== What the mixer heard from the driver"
    grep -E "^(Received data from pipe:|ASIO Buffer Size changed to:|Pannel ASIO Buffer Size changed to:)" \
      "$logs/mixer.log" || echo "   (nothing: see $logs/mixer.log)"
  fi
  echo "== What the audio service received"
  cat "$logs/audio-service.jsonl" 2>/dev/null || true

  if [ -n "${DISPLAY:-}" ] && [ -t 0 ]; then
    echo "== The mixer keeps running: choose Quit in its tray menu, or press Enter here, to end"
    while kill -0 "$mixer_pid" 2>/dev/null; do
      read -r -t 1 _ && break || true
    done
  fi
  echo "== Logs are in $logs"
fi
