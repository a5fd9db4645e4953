#!/usr/bin/env bash
# Installs what is missing, builds every preset CI needs and runs all tests.
# MIRELTO_PRESETS="linux linux-asan" limits the run to some presets.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh || exit 1

# Cache entries are keyed on paths below this folder, so a fresh clone elsewhere
# (as CI makes) reuses what earlier builds compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

# mingw-x86 before mingw-x64, both before mingw-arm64: the MSIs carry their drivers.
presets=(${MIRELTO_PRESETS:-linux linux-asan linux-tsan mingw-x86 mingw-x64 mingw-arm64})
jobs="${MIRELTO_JOBS:-$(nproc)}"
total_pass=0
total_fail=0
failed_steps=()
passed_on_rerun=()

# Style is mechanical: every C++ file of the tree must be as clang-format leaves it.
echo "=== format check"
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  failed_steps+=("format")
fi

for preset in "${presets[@]}"; do
  if [ "$preset" = mingw-x64 ]; then
    # The Windows mixer needs Qt for mingw-w64; the preset reads its folder from here.
    echo "=== $preset: Qt for mingw-w64"
    if ! MIRELTO_QT_MINGW="$(bash scripts/qt-mingw.sh)"; then
      failed_steps+=("$preset Qt")
      continue
    fi
    export MIRELTO_QT_MINGW
  fi
  if [ "$preset" = mingw-arm64 ]; then
    # The ARM64 toolchain and its Qt, side by side; the preset reads the folder from here.
    echo "=== $preset: toolchain and Qt for Windows on ARM64"
    if ! MIRELTO_ARM64_MINGW="$(bash scripts/arm64-mingw.sh)"; then
      failed_steps+=("$preset toolchain")
      continue
    fi
    export MIRELTO_ARM64_MINGW
  fi
  echo "=== $preset: configure and build"
  if [ ! -f "build/$preset/CMakeCache.txt" ]; then
    cmake --preset "$preset" >/dev/null || { failed_steps+=("$preset configure"); continue; }
  fi
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    failed_steps+=("$preset build")
    continue
  fi
  # The 32-bit Windows build cannot run here; its checks are at compile time.
  # (The ARM64 build cannot run either: its test preset runs only its static checks.)
  [ "$preset" = mingw-x86 ] && continue
  echo "=== $preset: tests"
  log="build/$preset/ctest-summary.log"
  ctest --preset "$preset" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    all=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    total_pass=$((total_pass + all - failed))
    total_fail=$((total_fail + failed))
  fi
  [ "$status" -eq 0 ] || failed_steps+=("$preset tests")
  # The presets run a failing test once more; one that passed only then is a
  # race to find, so it is named.
  rerun=$(awk '
    match($0, /Test +#[0-9]+: [^ ]+/) {
      name = substr($0, RSTART, RLENGTH); sub(/Test +#[0-9]+: /, "", name)
      if ($0 ~ /\*\*\*(Failed|Timeout|Exception)/ || $0 ~ / Failed /) failed[name] = 1
      else if ($0 ~ / Passed / && (name in failed)) print name
    }' "$log" | sort -u)
  if [ -n "$rerun" ]; then
    echo "=== $preset: passed only on a rerun:"
    sed 's/^/    /' <<<"$rerun"
    passed_on_rerun+=("$preset: $(tr '\n' ' ' <<<"$rerun")")
  fi
done

echo
if [ ${#passed_on_rerun[@]} -gt 0 ]; then
  echo "passed only on a rerun (races to find):"
  printf '    %s\n' "${passed_on_rerun[@]}"
fi
if [ ${#failed_steps[@]} -gt 0 ]; then
  echo "failed steps: ${failed_steps[*]}"
fi
echo "all presets: $total_pass passed, $total_fail failed"
[ ${#failed_steps[@]} -eq 0 ]
