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
  "$host" info "Mirelto Audio"
  echo "== Streaming a test signal for 5 s (128 frames, 48000 Hz, loopback on)"
  "$ctl" loopback on
  "$host" stream "Mirelto Audio" --seconds 5 --buffer 128 --rate 48000
fi

echo "== Device state"
"$ctl" state
