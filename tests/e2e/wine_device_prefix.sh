#!/usr/bin/env bash
# Makes a Wine prefix into a Windows machine with the product installed from
# its MSI (drivers and mixer, as a user installs them) and the virtual RV
# interface's kernel driver installed from its INF, with no device plugged yet.
# The prefix is made anew; its wineserver keeps running for the caller's tests.
# Usage: wine_device_prefix.sh <MireltoAudio-...-x64.msi> <devsim package dir> <prefix>
set -euo pipefail
msi="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
package="$2"
prefix="$3"
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
export MIRELTO_WINEPREFIX="$prefix"

[ -d "$prefix" ] && { WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true; }
rm -rf "$prefix" "$prefix.lock"
bash "$root/devsim/windows/wine-devsim-prefix.sh" "$package" "$prefix"
"$root/scripts/wine-run" msiexec /i "Z:${msi//\//\\}" /qn
echo "product installed from $(basename "$msi") in $prefix"
