#!/usr/bin/env bash
# Runs the ASIO latency benchmark under Wine in a prefix of its own, made under
# the build tree: installs the virtual bus driver, registers the build's
# MireltoASIO.dll with regsvr32 as an installer would, runs, and stops that
# prefix's wineserver at the end.
# usage: run_wine_latency_bench.sh BUILD_DIR [SECONDS]   (a mingw-x64 build tree; SECONDS in all, default 20)
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
seconds="${2:-20}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
package="$build/devsim/windows/package"
bench="$build/bench/asio_latency/asio_latency_wine_bench.exe"
dll="$build/asio_driver/MireltoASIO.dll"
for f in "$package/mireltodevsim.sys" "$package/devsimctl.exe" "$bench" "$dll"; do
  [ -f "$f" ] || { echo "missing $f: build the mingw-x64 tree first" >&2; exit 1; }
done

export MIRELTO_WINEPREFIX="$build/wine-asio-latency-bench"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
stop_server() { WINEPREFIX="$MIRELTO_WINEPREFIX" "$wineserver" -k 2>/dev/null || true; }
trap stop_server EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }

bash "$root/devsim/windows/wine-devsim-prefix.sh" "$package" "$MIRELTO_WINEPREFIX"
"$root/scripts/wine-run" regsvr32 /s "$(winpath "$dll")" || {
  echo "regsvr32 of $dll failed" >&2
  exit 1
}
# The driver reports its device discovery on standard output, which the
# benchmark sends to standard error: kept in a log beside the prefix.
log="$build/bench/asio_latency/asio_latency_wine_bench.log"
"$root/scripts/wine-run" "$bench" --seconds "$seconds" 2>"$log" || {
  status=$?
  tail -n 20 "$log" >&2
  exit "$status"
}
