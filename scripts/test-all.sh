#!/usr/bin/env bash
# Installs what is needed, builds both targets and runs every test: the native
# tests, the same under AddressSanitizer+UBSan, the thread-heavy ones under
# ThreadSanitizer, and the Windows tests under Wine.
set -euo pipefail
NORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$NORV_ROOT"
JOBS="${NORV_JOBS:-$(nproc)}"

bash scripts/setup.sh

build() {  # build DIR [cmake args...]
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

echo "== native build and tests"
build build
ctest --test-dir build --output-on-failure -j "$JOBS"

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DNORV_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

echo "== thread-heavy tests under ThreadSanitizer"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DNORV_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L 'launcher|runner|supervisor|execution|platform|notify|state'

echo "== Windows build and tests under Wine"
build build-win -DCMAKE_TOOLCHAIN_FILE="$NORV_ROOT/cmake/mingw-w64-x86_64.cmake"
source scripts/wine-env.sh
wine_start
trap wine_stop EXIT
ctest --test-dir build-win --output-on-failure -j "$JOBS"
