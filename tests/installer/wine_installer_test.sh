#!/usr/bin/env bash
# The MSI under Wine, in a fresh 64-bit prefix of its own: install, files and
# the keys of both registry views against what regsvr32 writes, the host's view
# of the installed driver, the same package again, a newer one over it, an
# older one refused, and uninstall.
# Usage: wine_installer_test.sh <msi> <newer msi> <stage folder> <asio-host.exe>
#                               <wine-run> <prefix folder> <with mixer: yes|no>
set -euo pipefail
msi="$1"
newer_msi="$2"
stage="$3"
host="$4"
wine_run="$5"
export MIRELTO_WINEPREFIX="$6"
with_mixer="$7"
clsid='{FCA094BC-45F3-4FCA-B13D-31D763A88A09}'
class_key="HKCR\\CLSID\\$clsid"
driver_key='HKLM\SOFTWARE\ASIO\Mirelto Audio'
other_clsid='{0B7D1D58-5F3C-4E0B-9E1A-3C7A2B9D4E61}'
other_key='HKLM\SOFTWARE\ASIO\Other Interface'
run_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'

step="prefix"
fail() { echo "FAIL ($step): $* (prefix kept: $MIRELTO_WINEPREFIX)" >&2; exit 1; }
trap 'fail "$BASH_COMMAND: exit $?"' ERR
wine() { "$wine_run" "$@" 2>/dev/null; }
wineserver_bin="$(command -v wineserver || echo /usr/lib/wine/wineserver)"

# A prefix of our own, fresh each run: installs must not meet other tests' keys.
# A failed run leaves it for a look; a passed one removes it (it is large).
remove_prefix() {
    WINEPREFIX="$MIRELTO_WINEPREFIX" "$wineserver_bin" -k 2>/dev/null || true
    rm -rf "$MIRELTO_WINEPREFIX" "$MIRELTO_WINEPREFIX.lock"
}
remove_prefix
mkdir -p "$(dirname "$MIRELTO_WINEPREFIX")"

# `reg query /s` of a key in one view as sorted "key|name|type|data" lines;
# nothing for a missing key.
query() {
    { wine reg query "$1" /s "/reg:$2" || true; } | tr -d '\r' | awk '
        /^HKEY_/ { key = $0; next }
        /^    / { sub(/^    /, ""); n = split($0, f, /    /); print key "|" f[1] "|" f[2] "|" f[3] }' | sort
}
ours() { query "$class_key" "$1"; query "$driver_key" "$1"; }
windows_env() { wine cmd /c echo "%$1%" | tr -d '\r'; }
unix_path() { wine winepath -u "$1" | tr -d '\r'; }
lower() { tr '[:upper:]' '[:lower:]'; }
msiexec() { wine msiexec "$@" /qn; }
windows_file() { wine winepath -w "$1" | tr -d '\r'; }
# "<product key>|<version>" of every installed product named Mirelto Audio.
products() {
    query "$uninstall_key" 64 | awk -F'|' '
        $2 == "DisplayName" && $4 == "Mirelto Audio" { named[$1] = 1 }
        $2 == "DisplayVersion" { version[$1] = $4 }
        END { for (k in named) print k "|" version[k] }'
}
expect_one_product() {
    local found
    found="$(products)"
    [ "$(grep -c . <<<"$found")" -eq 1 ] || fail "products: [$found]"
    [ "${found##*|}" = "$1" ] || fail "installed version ${found##*|}, expected $1"
}

program_files="$(windows_env ProgramFiles)"
program_files_x86="$(windows_env 'ProgramFiles(x86)')"
[ "$program_files" != "$program_files_x86" ] || fail "not a 64-bit prefix"
dir64="$program_files\\Mirelto Audio"
dir32="$program_files_x86\\Mirelto Audio"
unix64="$(unix_path "$dir64")"
unix32="$(unix_path "$dir32")"
path64="$(lower <<<"$dir64\\MireltoASIO.dll")"
path32="$(lower <<<"$dir32\\MireltoASIO.dll")"
# The package asks for the all-users Start menu; Wine 8's installer resolves
# that folder to the user's, so either place counts.
shortcuts=(
    "$(unix_path "$(windows_env ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs")/Mirelto Mixer.lnk"
    "$(unix_path "$(windows_env APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs")/Mirelto Mixer.lnk")
shortcut_count() {
    local n=0 link
    for link in "${shortcuts[@]}"; do [ ! -f "$link" ] || n=$((n + 1)); done
    echo "$n"
}
older_version="$(basename "$msi" | sed -E 's/^MireltoAudio-(.*)-x64\.msi$/\1/')"
newer_version="$(basename "$newer_msi" | sed -E 's/^MireltoAudio-(.*)-x64\.msi$/\1/')"

# Exactly the staged files, where the package puts them: the 64-bit folder
# holds the x64 driver and, with the mixer, the mixer's runnable folder.
expected64="$(mktemp -d)"
trap 'rm -rf "$expected64"' EXIT
cp -r "$stage/x64/." "$expected64"
if [ "$with_mixer" = yes ]; then cp -r "$stage/mixer/." "$expected64"; fi
expect_files() {
    diff -r "$expected64" "$unix64" >&2 || fail "64-bit program files folder differs from the package"
    diff -r "$stage/x86" "$unix32" >&2 || fail "32-bit program files folder differs from the package"
}
# The keys the package wrote are those regsvr32 wrote for the x64 file, and the
# same for the x86 file in the 32-bit view.
expect_keys() {
    [ "$(ours 64)" = "$registered64" ] || fail "64-bit view: $(ours 64)"
    [ "$(ours 32)" = "$registered32" ] || fail "32-bit view: $(ours 32)"
}
expect_mixer() {
    [ "$with_mixer" = yes ] || return 0
    [ "$(shortcut_count)" -eq 1 ] || fail "Start-menu shortcuts: $(shortcut_count)"
    [ "$(query "$run_key" 64 | grep '|MireltoMixer|')" = \
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run|MireltoMixer|REG_SZ|\"$dir64\\MireltoMixer.exe\"" ] ||
        fail "start at logon: $(query "$run_key" 64)"
    for catalogue in MireltoDriver_en_US.qm MireltoDriver_zh_CN.qm; do
        [ -f "$unix64/$catalogue" ] || fail "no $catalogue beside the mixer"
    done
    # The installed-programs list shows the program's icon, which the installer
    # keeps in its own folder and publishes with the product.
    local icon
    icon="$(query 'HKLM\Software\Classes\Installer\Products' 64 | awk -F'|' '
        $2 == "ProductName" && $4 == "Mirelto Audio" { ours[$1] = 1 }
        $2 == "ProductIcon" { icon[$1] = $4 }
        END { for (k in ours) print icon[k] }')"
    [[ "$icon" == *\\MireltoMixer.exe ]] || fail "product icon: [$icon]"
    [ -f "$(unix_path "$icon")" ] || fail "the product icon names a missing file: $icon"
}

if [ "$with_mixer" = yes ]; then
    step="program resources"
    # Explorer, the shortcut and the installed-programs list take the icon from
    # the program itself: it must carry an icon group (resource type 14) and
    # its version (type 16).
    types="$(x86_64-w64-mingw32-objdump -p "$stage/mixer/MireltoMixer.exe" |
        awk '/^[0-9a-f]+   Entry: ID:/ { sub(/,$/, "", $4); print $4 }' | sort | tr '\n' ' ')"
    [[ " $types" == *" 0x00000e "* && " $types" == *" 0x000010 "* ]] ||
        fail "MireltoMixer.exe resource types: $types"
fi

step="install"
msiexec /i "$(windows_file "$msi")" || fail "msiexec /i exit $?"
expect_one_product "$older_version"
expect_files
package64="$(ours 64)"
package32="$(ours 32)"
[ -n "$package32" ] || fail "nothing in the 32-bit view"

step="regsvr32"
# Our keys removed, the installed x64 driver registers itself from its place.
wine reg delete "$class_key" /f >/dev/null || fail "reg delete"
wine reg delete "$driver_key" /f >/dev/null || fail "reg delete"
wine regsvr32 /s "$dir64\\MireltoASIO.dll" || fail "regsvr32 exit $?"
registered64="$(ours 64)"
grep -qF "|(Default)|REG_SZ|$path64" <<<"$registered64" || fail "regsvr32 wrote: $registered64"
# The x86 build cannot run here; it is the same registration code, so its
# keys are the x64 ones naming the x86 file.
registered32="${registered64//"$path64"/"$path32"}"
[ "$package64" = "$registered64" ] || fail "package wrote [$package64], regsvr32 [$registered64]"
[ "$package32" = "$registered32" ] || fail "package wrote [$package32] in the 32-bit view, expected [$registered32]"
expect_mixer

step="host"
out="$(wine "$host" list --json)" || fail "asio-host list"
python3 - "$out" "$path64" <<'PY' || fail "asio-host list: $out"
import json, sys
drivers = json.loads(sys.argv[1])["drivers"]
assert [d["name"] for d in drivers] == ["Mirelto Audio"], drivers
assert drivers[0]["module"] == sys.argv[2], drivers[0]
PY
# No device here: init fails, the host still creates the driver through its
# class factory, reads its name and releases it.
status=0
out="$(wine "$host" info "Mirelto Audio" --json)" || status=$?
[ "$status" -eq 1 ] || fail "asio-host info exit $status: $out"
python3 - "$out" <<'PY' || fail "asio-host info: $out"
import json, sys
info = json.loads(sys.argv[1])
assert info["name"] == "Mirelto ASIO" and info["init"] is False, info
assert info["release"]["finalCount"] == 0 and info["release"]["canUnloadNow"] == "S_OK", info
PY

step="install again"
msiexec /i "$(windows_file "$msi")" || fail "msiexec /i exit $?"
expect_one_product "$older_version"
expect_files
expect_keys

step="newer over older"
msiexec /i "$(windows_file "$newer_msi")" || fail "msiexec /i exit $?"
expect_one_product "$newer_version"
expect_files
expect_keys
expect_mixer

step="older over newer"
if msiexec /i "$(windows_file "$msi")"; then fail "the older package installed over the newer"; fi
expect_one_product "$newer_version"
expect_keys

step="uninstall"
# Another interface's driver, in both views, outlives ours.
for view in 64 32; do
    wine reg add "$other_key" /v CLSID /d "$other_clsid" /f "/reg:$view" >/dev/null
    wine reg add "$other_key" /v Description /d "Other Interface" /f "/reg:$view" >/dev/null
    wine reg add "HKCR\\CLSID\\$other_clsid\\InprocServer32" /ve /d 'c:\other\other.dll' /f "/reg:$view" >/dev/null
done
other64="$(query "$other_key" 64; query "HKCR\\CLSID\\$other_clsid" 64)"
other32="$(query "$other_key" 32; query "HKCR\\CLSID\\$other_clsid" 32)"
msiexec /x "$(windows_file "$newer_msi")" || fail "msiexec /x exit $?"
[ -z "$(products)" ] || fail "still installed: $(products)"
[ ! -e "$unix64" ] || fail "left $(find "$unix64")"
[ ! -e "$unix32" ] || fail "left $(find "$unix32")"
for view in 64 32; do
    [ -z "$(ours $view)" ] || fail "left in the $view-bit view: $(ours $view)"
done
[ "$(shortcut_count)" -eq 0 ] || fail "Start-menu shortcut left"
if query "$run_key" 64 | grep -q '|MireltoMixer|'; then fail "start at logon left"; fi
[ "$(query "$other_key" 64; query "HKCR\\CLSID\\$other_clsid" 64)" = "$other64" ] || fail "other driver's 64-bit keys changed"
[ "$(query "$other_key" 32; query "HKCR\\CLSID\\$other_clsid" 32)" = "$other32" ] || fail "other driver's 32-bit keys changed"
trap - ERR
remove_prefix
echo "MSI under Wine: ok"
