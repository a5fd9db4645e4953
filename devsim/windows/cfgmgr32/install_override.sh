#!/usr/bin/env bash
# Installs our cfgmgr32.dll in a TEST Wine prefix: the file in C:\windows\system32
# and the per-user override cfgmgr32=native,builtin in the prefix's registry, so
# that every program of the prefix (services and winedevice.exe too) loads it.
# Never for a user's prefix or the MSI.
# Usage: install_override.sh <cfgmgr32.dll> [wine-run]   (prefix: MIRELTO_WINEPREFIX)
set -euo pipefail
dll="$1"
wine_run="${2:-$(dirname "$0")/../../../scripts/wine-run}"
[ -n "${MIRELTO_WINEPREFIX:-}" ] || { echo "install_override.sh: set MIRELTO_WINEPREFIX" >&2; exit 2; }
system32="$("$wine_run" winepath -u 'C:\windows\system32' 2>/dev/null | tr -d '\r')"
[ -d "$system32" ] || { echo "install_override.sh: no system32 in $MIRELTO_WINEPREFIX" >&2; exit 1; }
cp "$dll" "$system32/cfgmgr32.dll"
"$wine_run" reg add 'HKCU\Software\Wine\DllOverrides' /v cfgmgr32 /t REG_SZ /d native,builtin /f \
    >/dev/null 2>&1
