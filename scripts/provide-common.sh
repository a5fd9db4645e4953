# Sourced by the scripts that provide a prebuilt tree (qt-mingw.sh,
# arm64-mingw.sh): what they do alike. Expects `say` and `SUDO` to be set.

# unpack_shared_copy <archive> <prefix> <stamp> [<folder inside the archive>]
# Unpacks the ready copy into <prefix> unless the stamp says it came from this
# very archive; the stamp names the archive's size and time, so a newer shared
# copy replaces the cache.
unpack_shared_copy() {
  local archive="$1" prefix="$2" stamp="$3" inner="${4:-}"
  local origin
  origin="shared $(stat -c '%s %Y' "$archive")"
  [ "$(cat "$stamp" 2>/dev/null)" != "$origin" ] || return 0
  say "unpacking $archive into $prefix"
  rm -rf "$prefix" "$prefix.tmp"
  mkdir -p "$prefix.tmp"
  tar -xJf "$archive" -C "$prefix.tmp"
  if [ -n "$inner" ]; then
    mv "$prefix.tmp/$inner" "$prefix"
    rmdir "$prefix.tmp"
  else
    mv "$prefix.tmp" "$prefix"
  fi
  echo "$origin" >"$stamp"
}

# Source packages need deb-src entries; they mirror the binary ones already configured.
enable_deb_src() {
  if grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -Eqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources; then
    return 0
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $SUDO tee /etc/apt/sources.list.d/mirelto-deb-src.sources >/dev/null
  else
    grep -Eh '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^([[:space:]]*)deb[[:space:]]/\1deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/mirelto-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
}
