#!/usr/bin/env bash
# Prepares a Wine prefix as a Windows test machine with the virtual interface:
# installs the kernel driver from its INF through SetupAPI (devsimctl.exe
# install), puts our cfgmgr32.dll in as a native override (Wine 8 leaves the
# interface-list calls as stubs) and waits until the driver answers.
# usage: wine-devsim-prefix.sh PACKAGE_DIR PREFIX
# PACKAGE_DIR holds mireltodevsim.inf, mireltodevsim.sys, devsimctl.exe and cfgmgr32.dll.
set -euo pipefail
package="$(cd "$1" && pwd)"
export MIRELTO_WINEPREFIX="$2"
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../scripts/wine-run"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A driver of an earlier build may still run in this prefix's device host.
WINEPREFIX="$MIRELTO_WINEPREFIX" "$wineserver" -k 2>/dev/null || true
WINEPREFIX="$MIRELTO_WINEPREFIX" "$wineserver" -w 2>/dev/null || true
# The prefix's boot loads the installed driver before the install below runs,
# and a driver file in use is not replaced (Windows finishes such a copy at the
# next boot; Wine reports a sharing violation and the install still succeeds).
# So an earlier build's file goes while nothing runs.
installed="$MIRELTO_WINEPREFIX/drive_c/windows/system32/drivers/mireltodevsim.sys"
if [ -f "$installed" ] && ! cmp -s "$installed" "$package/mireltodevsim.sys"; then
  rm -f "$installed"
fi

bash "$here/cfgmgr32/install_override.sh" "$package/cfgmgr32.dll" "$run"

"$run" "$package/devsimctl.exe" install "$(winpath "$package/mireltodevsim.inf")"
cmp -s "$installed" "$package/mireltodevsim.sys" ||
  { echo "the install left $installed other than the package's driver" >&2; exit 1; }

# The device lives in this prefix's driver host: a server with a finite linger
# was seen to lose it between two programs now and then, so the prefix gets a
# persistent one (stopped by the next run of this script, or by the caller).
WINEPREFIX="$MIRELTO_WINEPREFIX" "$wineserver" -k 2>/dev/null || true
WINEPREFIX="$MIRELTO_WINEPREFIX" "$wineserver" -w 2>/dev/null || true
WINEPREFIX="$MIRELTO_WINEPREFIX" setsid "$wineserver" -p </dev/null >/dev/null 2>&1

for _ in $(seq 1 50); do
  if "$run" "$package/devsimctl.exe" state >/dev/null 2>&1; then
    echo "virtual interface installed in $MIRELTO_WINEPREFIX"
    exit 0
  fi
  sleep 0.2
done
echo "the virtual bus driver did not load in $MIRELTO_WINEPREFIX" >&2
exit 1
