#!/usr/bin/env bash
# Runs the kernel driver's clock benchmark under Wine in a prefix of its own,
# made under the build tree, and stops that prefix's wineserver at the end.
# usage: run_kernel_clock_bench.sh BUILD_DIR [SECONDS]   (a mingw-x64 build tree)
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
shift
root="$(cd "$(dirname "$0")/../.." && pwd)"
package="$build/devsim/windows/package"
bench="$build/bench/devsim_clock/devsim_kernel_clock_bench.exe"
for f in "$package/mireltodevsim.sys" "$package/devsimctl.exe" "$bench"; do
  [ -f "$f" ] || { echo "missing $f: build the mingw-x64 tree first" >&2; exit 1; }
done

export MIRELTO_WINEPREFIX="$build/wine-devsim-bench"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
stop_server() { WINEPREFIX="$MIRELTO_WINEPREFIX" "$wineserver" -k 2>/dev/null || true; }
trap stop_server EXIT

bash "$root/devsim/windows/wine-devsim-prefix.sh" "$package" "$MIRELTO_WINEPREFIX"
"$root/scripts/wine-run" "$bench" "$@"
