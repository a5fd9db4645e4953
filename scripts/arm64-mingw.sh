#!/usr/bin/env bash
# Provides the Windows-on-ARM64 toolchain (Debian's clang-16 with a sysroot for
# aarch64-w64-mingw32) and Qt 6 (qtbase) built with it, and prints the folder
# that holds both side by side: toolchain/ and qt6-mingw-arm64/.
# In order: MIRELTO_ARM64_MINGW if set; the ready copy in ../shared/arm64-mingw/,
# unpacked into the cache; the cache; else a build from Debian's mingw-w64,
# llvm-toolchain-16 and qt6-base sources into the cache (over an hour on two cores).
# The cache lies outside the clone: MIRELTO_CACHE_DIR, else ~/.cache/mirelto.
# Progress goes to stderr; stdout carries only the folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

qt_version=6.4.2
qt_debian_version=6.4.2+dfsg-10
mingw_debian_version=10.0.0-3
llvm_source=llvm-toolchain-16-16.0.6
T=aarch64-w64-mingw32
cache="${MIRELTO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/mirelto}"
prefix="$cache/arm64-mingw-clang16-qt${qt_version}"
shared_archive="$root/../shared/arm64-mingw/arm64-mingw-clang16-qt${qt_version}.tar.xz"
stamp="$prefix/.mirelto-arm64-ready"
jobs="${MIRELTO_JOBS:-$(nproc)}"

say() { echo "arm64-mingw: $*" >&2; }
# shellcheck source=provide-common.sh
. "$root/scripts/provide-common.sh"

usable() {
  [ -x "$1/toolchain/bin/$T-clang++" ] && [ -f "$1/toolchain/$T/lib/libc++.dll.a" ] &&
    [ -f "$1/qt6-mingw-arm64/lib/cmake/Qt6/Qt6Config.cmake" ] &&
    [ -f "$1/qt6-mingw-arm64/bin/Qt6Core.dll" ] && [ -f "$1/qt6-mingw-arm64/plugins/platforms/qwindows.dll" ]
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
apt_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Every route uses Debian's compiler and linker: the toolchain's tools are links into them.
apt_install clang-16 lld-16 llvm-16

if [ -n "${MIRELTO_ARM64_MINGW:-}" ]; then
  usable "$MIRELTO_ARM64_MINGW" || { say "MIRELTO_ARM64_MINGW=$MIRELTO_ARM64_MINGW holds no toolchain/ and qt6-mingw-arm64/"; exit 1; }
  echo "$MIRELTO_ARM64_MINGW"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/arm64-mingw.lock"
flock 9

if [ -f "$shared_archive" ]; then
  unpack_shared_copy "$shared_archive" "$prefix" "$stamp"
  usable "$prefix" || { say "$shared_archive holds no usable toolchain and Qt"; exit 1; }
  echo "$prefix"
  exit 0
fi

if [ -f "$stamp" ] && usable "$prefix"; then
  echo "$prefix"
  exit 0
fi

# ---- From Debian's sources, after the scripts that made the shared copy. ----
say "building the aarch64-w64-mingw32 toolchain and qtbase $qt_debian_version (over an hour)"
enable_deb_src
apt_install cmake ninja-build make dpkg-dev patch qt6-base-dev qt6-base-dev-tools

work="$cache/arm64-mingw-build"
TC="$prefix/toolchain"
SRC="$work/src"
rm -rf "$work" "$prefix"
mkdir -p "$SRC" "$TC" "$work/build"
export PATH="$TC/bin:$PATH"
start=$(date +%s)

step() {  # step <name> <function>: runs it in a subshell, output to stderr
  local s
  s=$(date +%s)
  say "$1"
  ("$2") >&2
  say "$1: $(($(date +%s) - s)) s"
}

fetch_sources() {
  cd "$SRC"
  apt-get source -qq "mingw-w64=$mingw_debian_version"
  apt-get source -qq llvm-toolchain-16
  # Debian links libunwind with -ldl -lpthread (right for Linux, fatal for Windows).
  cd "$llvm_source"
  patch -R -p1 <debian/patches/unwind-force-pthread-dl.diff
}

# Drivers named after the target: Debian's clang aimed at the sysroot, and llvm's
# binutils replacements, which read the target from their own name.
wrappers() {
  mkdir -p "$TC/bin" "$TC/lib/clang/16"
  cat >"$TC/bin/clang-target-wrapper.sh" <<'EOF'
#!/bin/sh
# <target>-{clang,clang++,gcc,g++,cc,c++}: Debian's clang-16 with this sysroot,
# compiler-rt, libunwind and libc++.
bin_dir=$(cd "$(dirname "$0")" && pwd)
tc=$(dirname "$bin_dir")
name=$(basename "$0")
target=${name%-*}
case ${name##*-} in
  clang++|g++|c++) driver=/usr/lib/llvm-16/bin/clang++ ;;
  *) driver=/usr/lib/llvm-16/bin/clang ;;
esac
exec $driver --start-no-unused-arguments --target="$target" --sysroot="$tc" \
  -resource-dir="$tc/lib/clang/16" -rtlib=compiler-rt -unwindlib=libunwind \
  -stdlib=libc++ -fuse-ld=lld --end-no-unused-arguments "$@"
EOF
  chmod 755 "$TC/bin/clang-target-wrapper.sh"
  for e in clang clang++ gcc g++ cc c++; do ln -sfn clang-target-wrapper.sh "$TC/bin/$T-$e"; done
  for e in ar ranlib nm objcopy objdump readelf strip size strings addr2line dlltool windres readobj; do
    ln -sfn /usr/lib/llvm-16/bin/llvm-$e "$TC/bin/$T-$e"
  done
  ln -sfn /usr/lib/llvm-16/bin/llvm-rc "$TC/bin/$T-rc"
  # libtool judges the linker by its name: plain ld.lld would be taken for ELF.
  printf '#!/bin/sh\nexec /usr/lib/llvm-16/bin/ld.lld -m arm64pe "$@"\n' >"$TC/bin/$T-ld"
  chmod 755 "$TC/bin/$T-ld"
  cat >"$TC/$T.toolchain.cmake" <<'EOF'
# Windows on ARM64 with the clang-16 toolchain of this folder.
get_filename_component(_tc "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_C_COMPILER "${_tc}/bin/aarch64-w64-mingw32-clang")
set(CMAKE_CXX_COMPILER "${_tc}/bin/aarch64-w64-mingw32-clang++")
set(CMAKE_RC_COMPILER "${_tc}/bin/aarch64-w64-mingw32-windres")
set(CMAKE_AR "${_tc}/bin/aarch64-w64-mingw32-ar" CACHE FILEPATH "ar")
set(CMAKE_RANLIB "${_tc}/bin/aarch64-w64-mingw32-ranlib" CACHE FILEPATH "ranlib")
set(CMAKE_STRIP "${_tc}/bin/aarch64-w64-mingw32-strip" CACHE FILEPATH "strip")
set(CMAKE_OBJDUMP "${_tc}/bin/aarch64-w64-mingw32-objdump" CACHE FILEPATH "objdump")
set(CMAKE_DLLTOOL "${_tc}/bin/aarch64-w64-mingw32-dlltool" CACHE FILEPATH "dlltool")
list(APPEND CMAKE_FIND_ROOT_PATH "${_tc}/aarch64-w64-mingw32")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  # A private resource folder: Debian's builtin headers and our compiler-rt.
  rm -rf "$TC/lib/clang/16/include"
  cp -a /usr/lib/llvm-16/lib/clang/16/include "$TC/lib/clang/16/"
}

headers() {
  mkdir -p "$work/build/headers" && cd "$work/build/headers"
  "$SRC/mingw-w64-10.0.0/mingw-w64-headers/configure" --host=$T --prefix="$TC/$T" \
    --enable-idl --with-default-win32-winnt=0xA00 --with-default-msvcrt=ucrt
  make install
}

crt() {
  mkdir -p "$work/build/crt" && cd "$work/build/crt"
  "$SRC/mingw-w64-10.0.0/mingw-w64-crt/configure" --host=$T --prefix="$TC/$T" \
    --disable-lib32 --disable-lib64 --enable-libarm64 --with-default-msvcrt=ucrt \
    CC=$T-clang CXX=$T-clang++ AR=$T-ar RANLIB=$T-ranlib DLLTOOL=$T-dlltool
  nice -n 19 make -j"$jobs"
  make install
  # clang's mingw driver asks for libssp with stack protection; the CRT has none.
  [ -f "$TC/$T/lib/libssp.a" ] || {
    /usr/lib/llvm-16/bin/llvm-ar rcs "$TC/$T/lib/libssp.a"
    /usr/lib/llvm-16/bin/llvm-ar rcs "$TC/$T/lib/libssp_nonshared.a"
  }
}

compiler_rt() {
  mkdir -p "$work/build/compiler-rt" && cd "$work/build/compiler-rt"
  cmake -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$TC/lib/clang/16" \
    -DCMAKE_C_COMPILER=$T-clang -DCMAKE_CXX_COMPILER=$T-clang++ \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_AR=/usr/lib/llvm-16/bin/llvm-ar \
    -DCMAKE_RANLIB=/usr/lib/llvm-16/bin/llvm-ranlib \
    -DCMAKE_C_COMPILER_WORKS=1 -DCMAKE_CXX_COMPILER_WORKS=1 \
    -DCMAKE_C_COMPILER_TARGET=aarch64-w64-windows-gnu \
    -DCOMPILER_RT_DEFAULT_TARGET_ONLY=TRUE -DCOMPILER_RT_USE_BUILTINS_LIBRARY=TRUE \
    -DCOMPILER_RT_BUILD_BUILTINS=TRUE -DLLVM_CONFIG_PATH="" \
    -DCMAKE_FIND_ROOT_PATH="$TC/$T" -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    "$SRC/$llvm_source/compiler-rt/lib/builtins"
  nice -n 19 ninja -j"$jobs"
  ninja install
}

libcxx() {
  mkdir -p "$work/build/libcxx" && cd "$work/build/libcxx"
  cmake -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$TC/$T" \
    -DCMAKE_C_COMPILER=$T-clang -DCMAKE_CXX_COMPILER=$T-clang++ \
    -DCMAKE_CXX_COMPILER_TARGET=aarch64-w64-windows-gnu -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER_WORKS=TRUE -DCMAKE_CXX_COMPILER_WORKS=TRUE \
    -DLLVM_PATH="$SRC/$llvm_source/llvm" \
    -DCMAKE_AR=/usr/lib/llvm-16/bin/llvm-ar -DCMAKE_RANLIB=/usr/lib/llvm-16/bin/llvm-ranlib \
    -DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx" \
    -DLIBUNWIND_USE_COMPILER_RT=TRUE -DLIBUNWIND_ENABLE_SHARED=ON -DLIBUNWIND_ENABLE_STATIC=ON \
    -DLIBCXX_USE_COMPILER_RT=ON -DLIBCXX_ENABLE_SHARED=ON -DLIBCXX_ENABLE_STATIC=ON \
    -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=TRUE -DLIBCXX_CXX_ABI=libcxxabi \
    -DLIBCXX_LIBDIR_SUFFIX="" -DLIBCXX_INCLUDE_TESTS=FALSE -DLIBCXX_ENABLE_ABI_LINKER_SCRIPT=FALSE \
    -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXXABI_USE_LLVM_UNWINDER=ON \
    -DLIBCXXABI_ENABLE_SHARED=OFF -DLIBCXXABI_LIBDIR_SUFFIX="" \
    -DLIBCXX_INCLUDE_BENCHMARKS=OFF \
    "$SRC/$llvm_source/runtimes"
  nice -n 19 ninja -j"$jobs"
  ninja install
}

winpthreads() {
  mkdir -p "$work/build/winpthreads" && cd "$work/build/winpthreads"
  "$SRC/mingw-w64-10.0.0/mingw-w64-libraries/winpthreads/configure" --host=$T \
    --prefix="$TC/$T" --libdir="$TC/$T/lib" CC=$T-clang CXX=$T-clang++ AR=$T-ar \
    RANLIB=$T-ranlib DLLTOOL=$T-dlltool CFLAGS="-O2" CXXFLAGS="-O2"
  nice -n 19 make -j"$jobs"
  make install
}

qtbase() {
  cd "$SRC"
  apt-get source -qq "qt6-base=$qt_debian_version"
  local source_dir
  source_dir="$(find "$SRC" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)"
  mkdir -p "$work/build/qt" && cd "$work/build/qt"
  # The options of scripts/qt-mingw.sh; the host Qt's CMake files are multiarch.
  "$source_dir/configure" -prefix "$prefix/qt6-mingw-arm64" -qt-host-path /usr \
    -release -shared -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-glib \
    -no-pkg-config -no-zstd -qt-zlib -qt-libpng -no-libjpeg -qt-harfbuzz -qt-pcre -qt-freetype \
    -qt-doubleconversion -no-feature-direct2d1_1 -no-feature-vulkan -no-feature-tabletevent \
    -no-feature-androiddeployqt -no-feature-network -no-feature-sql -no-feature-printsupport \
    -no-feature-concurrent -no-feature-xml -- \
    -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TC/$T.toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  nice -n 19 cmake --build . --parallel "$jobs"
  cmake --install . --strip
}

step "sources" fetch_sources
step "wrappers" wrappers
step "mingw-w64 headers" headers
step "mingw-w64 CRT" crt
step "compiler-rt builtins" compiler_rt
step "libunwind, libc++abi, libc++" libcxx
step "winpthreads" winpthreads
step "qtbase" qtbase
usable "$prefix" || { say "the build left no usable toolchain and Qt in $prefix"; exit 1; }
echo "source mingw-w64 $mingw_debian_version $llvm_source qt6-base $qt_debian_version" >"$stamp"
say "built in $(($(date +%s) - start)) s"
rm -rf "$work"
echo "$prefix"
