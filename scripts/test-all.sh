#!/usr/bin/env bash
# Installs what is needed, builds both targets and runs every test: the native
# tests, the same under AddressSanitizer+UBSan, the thread-heavy ones under
# ThreadSanitizer, and the Windows tests under Wine.
set -euo pipefail
NORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$NORV_ROOT"
JOBS="${NORV_JOBS:-$(nproc)}"

bash scripts/setup.sh

build() {  # build DIR [cmake args...] [-- build args...]
  local dir="$1"; shift
  local configure=()
  while (($#)) && [ "$1" != -- ]; do configure+=("$1"); shift; done
  shift || true
  cmake -S . -B "$dir" -G Ninja "${configure[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS" "$@"
}

echo "== native build and tests"
build build
ctest --test-dir build --output-on-failure -j "$JOBS"

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DNORV_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

echo "== thread-heavy tests under ThreadSanitizer"
# Only the test areas that run threads are built and run here: the others
# would cost minutes of a cold build for nothing.
tsan_areas=(launcher supervisor execution platform notify state)
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DNORV_SANITIZE=thread -- --target norvsvc "${tsan_areas[@]/#/test_}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L "$(IFS='|'; echo "${tsan_areas[*]}")"

echo "== Windows build and tests under Wine"
build build-win -DCMAKE_TOOLCHAIN_FILE="$NORV_ROOT/cmake/mingw-w64-x86_64.cmake"
source scripts/wine-env.sh
wine_start
trap wine_stop EXIT
ctest --test-dir build-win --output-on-failure -j "$JOBS"
