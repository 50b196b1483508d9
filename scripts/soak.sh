#!/usr/bin/env bash
# A long run of the supervisor under 200 misbehaving sub-services (crashing at
# once or later, flooding their output through gzip rotation, ignoring the
# polite stop, hanging their watch), with a reload every 10 s and random
# /restart, /halt and /launch, sampling the supervisor's descriptors, threads,
# memory and CPU every 10 s and checking its status files, its notifications
# and every line of its programs' output.
#
#   bash scripts/soak.sh [minutes] [report folder]
#
# minutes: default 60 (fractions allowed); report folder: default
# build/soak-report (report.md, samples.tsv, soak.png, the work folder).
# NORV_SOAK_WINE=1 runs the Windows build under Wine (40 sub-services by
# default); NORV_SOAK_SERVICES sets the count; NORV_SOAK_CLOCK_STEP=3600 moves
# the supervisor's clock an hour forward and back every 5 minutes (native).
# Exits 1 when a rule is broken (the report says which).
set -euo pipefail
NORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$NORV_ROOT"
bash scripts/setup.sh soak
if [ "${NORV_SOAK_WINE:-}" = 1 ]; then
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$NORV_ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build build-win --target norvsvc norvsoak
  source scripts/wine-env.sh
  wine_start
  trap wine_stop EXIT
else
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target norvsvc norvsoak
fi
python3 scripts/soak.py "${1:-60}" "${2:-build/soak-report}"
