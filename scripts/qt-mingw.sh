#!/usr/bin/env bash
# Provides Qt 6 (qtbase) for Windows x64 built with mingw-w64 and prints its folder.
# In order: MIRELTO_QT_MINGW if set; the ready copy in ../shared/qt6-mingw-x64/,
# unpacked into the cache; the cache; else a build of Debian's qt6-base source
# into the cache (about half an hour on two cores).
# The cache lies outside the clone: MIRELTO_CACHE_DIR, else ~/.cache/mirelto.
# Progress goes to stderr; stdout carries only the Qt folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

qt_version=6.4.2
debian_version=6.4.2+dfsg-10
cache="${MIRELTO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/mirelto}"
prefix="$cache/qt${qt_version}-mingw-x64"
shared_archive="$root/../shared/qt6-mingw-x64/qt${qt_version}-mingw-x64.tar.xz"
stamp="$prefix/.mirelto-qt-ready"

say() { echo "qt-mingw: $*" >&2; }
# shellcheck source=provide-common.sh
. "$root/scripts/provide-common.sh"

usable() {
  [ -f "$1/lib/cmake/Qt6/Qt6Config.cmake" ] && [ -f "$1/bin/Qt6Core.dll" ] &&
    [ -f "$1/plugins/platforms/qwindows.dll" ]
}

if [ -n "${MIRELTO_QT_MINGW:-}" ]; then
  usable "$MIRELTO_QT_MINGW" || { say "MIRELTO_QT_MINGW=$MIRELTO_QT_MINGW holds no Qt for mingw-x64"; exit 1; }
  echo "$MIRELTO_QT_MINGW"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/qt-mingw.lock"
flock 9

if [ -f "$shared_archive" ]; then
  unpack_shared_copy "$shared_archive" "$prefix" "$stamp" qt6-mingw-x64
  echo "$prefix"
  exit 0
fi

if [ -f "$stamp" ] && usable "$prefix"; then
  echo "$prefix"
  exit 0
fi

# Build from Debian's source package with Debian's own Qt as the host Qt.
say "building qtbase $debian_version for x86_64-w64-mingw32 (about 30 minutes)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

enable_deb_src
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
  dpkg-dev qt6-base-dev qt6-base-dev-tools g++-mingw-w64-x86-64-posix mingw-w64-tools cmake ninja-build >&2

work="$cache/qtbase-build"
rm -rf "$work" "$prefix"
mkdir -p "$work"
(cd "$work" && apt-get source -qq "qt6-base=$debian_version" >&2)
source_dir="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)"
[ -n "$source_dir" ] || { say "apt-get source left no source folder"; exit 1; }

toolchain="$root/cmake/qt-mingw-x64-build.cmake"
mkdir -p "$work/build"
cd "$work/build"
start=$(date +%s)
# Debian's +dfsg source lacks wintab (tablets, the Direct2D plugin); its cross
# patch turns androiddeployqt on; pkg-config would see the Linux host's libraries.
"$source_dir/configure" -prefix "$prefix" -qt-host-path /usr \
  -release -shared -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-glib \
  -no-pkg-config -no-zstd -qt-zlib -qt-libpng -no-libjpeg -qt-harfbuzz -qt-pcre -qt-freetype \
  -qt-doubleconversion -no-feature-direct2d1_1 -no-feature-vulkan -no-feature-tabletevent \
  -no-feature-androiddeployqt -no-feature-network -no-feature-sql -no-feature-printsupport \
  -no-feature-concurrent -no-feature-xml -- \
  -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >&2
nice -n 19 cmake --build . --parallel "${MIRELTO_JOBS:-$(nproc)}" >&2
cmake --install . --strip >&2
cp "$toolchain" "$prefix/qt-mingw-x64-build.cmake"
usable "$prefix" || { say "the build left no usable Qt in $prefix"; exit 1; }
echo "source $debian_version" >"$stamp"
say "built in $(($(date +%s) - start)) s"
rm -rf "$work"
echo "$prefix"
