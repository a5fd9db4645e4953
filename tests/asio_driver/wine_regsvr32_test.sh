#!/usr/bin/env bash
# regsvr32 of MireltoASIO.dll under Wine: the keys and values it writes, a
# second registration, registration from a new path, a renamed copy, and
# unregistration.
# Usage: wine_regsvr32_test.sh <MireltoASIO.dll> <wine-run>
set -euo pipefail
dll="$1"
wine_run="$2"
clsid='{FCA094BC-45F3-4FCA-B13D-31D763A88A09}'
class_key="HKCR\\CLSID\\$clsid"
driver_key='HKLM\SOFTWARE\ASIO\Mirelto Audio'
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
wine() { "$wine_run" "$@" 2>/dev/null; }
# `reg query /s` as sorted "key|name|type|data" lines, without blank lines.
query() {
    wine reg query "$1" /s 2>/dev/null | tr -d '\r' | awk '
        /^HKEY_/ { key = $0; next }
        /^    / { sub(/^    /, ""); n = split($0, f, /    /); print key "|" f[1] "|" f[2] "|" f[3] }' | sort
}
windows_path() { wine winepath -w "$1" | tr -d '\r'; }
lower() { tr '[:upper:]' '[:lower:]'; }

expect_registered() {
    local path="$1"
    local expected
    expected="$(printf '%s\n' \
        "HKEY_CLASSES_ROOT\\CLSID\\$clsid|(Default)|REG_SZ|Mirelto Audio" \
        "HKEY_CLASSES_ROOT\\CLSID\\$clsid\\InprocServer32|(Default)|REG_SZ|$path" \
        "HKEY_CLASSES_ROOT\\CLSID\\$clsid\\InprocServer32|ThreadingModel|REG_SZ|Apartment" | sort)"
    [ "$(query "$class_key")" = "$expected" ] || fail "class key: $(query "$class_key")"
    expected="$(printf '%s\n' \
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Mirelto Audio|CLSID|REG_SZ|$clsid" \
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Mirelto Audio|Description|REG_SZ|Mirelto Audio" | sort)"
    [ "$(query "$driver_key")" = "$expected" ] || fail "driver key: $(query "$driver_key")"
}

# A clean start in the shared prefix.
wine regsvr32 /s /u "$dll" || true

cp "$dll" "$work/MireltoASIO.dll"
first="$(windows_path "$work/MireltoASIO.dll" | lower)"
wine regsvr32 /s "$work/MireltoASIO.dll" || fail "regsvr32"
expect_registered "$first"

# Again from the same path: the driver key is rewritten, the class key kept.
wine reg add "$driver_key" /v Stale /d 1 /f >/dev/null
wine reg add "$class_key" /v Kept /d 1 /f >/dev/null
wine regsvr32 /s "$work/MireltoASIO.dll" || fail "second regsvr32"
query "$driver_key" | grep -q '|Stale|' && fail "driver key not rewritten"
query "$class_key" | grep -q '|Kept|' || fail "class key rewritten though the path is the same"
wine reg delete "$class_key" /v Kept /f >/dev/null

# From a new path: the whole class key is replaced.
mkdir -p "$work/New Place"
cp "$dll" "$work/New Place/MireltoASIO.dll"
wine reg add "$class_key\\Extra" /v Left /d over /f >/dev/null
wine regsvr32 /s "$work/New Place/MireltoASIO.dll" || fail "regsvr32 from a new path"
second="$(windows_path "$work/New Place/MireltoASIO.dll" | lower)"
expect_registered "$second"

# A renamed copy refuses: regsvr32 reports the failure, nothing changes.
cp "$dll" "$work/Renamed.dll"
if wine regsvr32 /s "$work/Renamed.dll"; then fail "renamed copy registered"; fi
expect_registered "$second"

wine regsvr32 /s /u "$work/New Place/MireltoASIO.dll" || fail "unregister"
[ -z "$(query "$class_key")" ] || fail "class key left: $(query "$class_key")"
[ -z "$(query "$driver_key")" ] || fail "driver key left: $(query "$driver_key")"
wine reg query 'HKLM\SOFTWARE\ASIO' >/dev/null || fail "SOFTWARE\\ASIO removed"
echo "regsvr32 under Wine: ok"
