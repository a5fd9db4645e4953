#!/usr/bin/env bash
# Our cfgmgr32.dll in a fresh Wine prefix of its own: first Wine's builtin
# failing the size call, then, with the override installed, the lists against
# what SetupAPI enumerates (list_probe.exe prints each check).
# Usage: wine_cfgmgr32_test.sh <list_probe.exe> <cfgmgr32.dll> <wine-run> <prefix folder>
set -euo pipefail
probe="$1"
dll="$2"
wine_run="$3"
export MIRELTO_WINEPREFIX="$4"
here="$(cd "$(dirname "$0")" && pwd)"
wineserver_bin="$(command -v wineserver || echo /usr/lib/wine/wineserver)"

step="prefix"
fail() { echo "FAIL ($step): $* (prefix kept: $MIRELTO_WINEPREFIX)" >&2; exit 1; }
remove_prefix() {
    WINEPREFIX="$MIRELTO_WINEPREFIX" "$wineserver_bin" -k 2>/dev/null || true
    rm -rf "$MIRELTO_WINEPREFIX" "$MIRELTO_WINEPREFIX.lock"
}
remove_prefix
mkdir -p "$(dirname "$MIRELTO_WINEPREFIX")"
"$wine_run" cmd /c exit </dev/null >/dev/null 2>&1 || fail "wine could not make the prefix"

# The probe runs from a folder of its own: no cfgmgr32.dll beside it.
folder="$("$wine_run" winepath -u 'C:\cfgmgr32-test' 2>/dev/null | tr -d '\r')"
mkdir -p "$folder"
cp "$probe" "$folder/list_probe.exe"

step="builtin"
"$wine_run" 'C:\cfgmgr32-test\list_probe.exe' gap || fail "list_probe gap exit $?"

step="install"
bash "$here/install_override.sh" "$dll" "$wine_run" || fail "install_override.sh exit $?"

step="override"
"$wine_run" 'C:\cfgmgr32-test\list_probe.exe' override || fail "list_probe override exit $?"

remove_prefix
echo "PASS"
