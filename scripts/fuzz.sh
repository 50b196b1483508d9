#!/usr/bin/env bash
# Fuzzes every parser the supervisor exposes to outside input, with libFuzzer
# and AddressSanitizer+UBSan (clang), and reports per target what it did.
#
#   bash scripts/fuzz.sh [minutes] [target...]
#
# minutes: CPU time per target (fractions allowed: 0.2 is 12 s; default 30),
# counted on the fuzzer's process, so a busy machine only makes it longer.
# Targets run one per core at once (NORV_FUZZ_JOBS overrides). The growing
# corpus lives in build-fuzz/corpus/<target>/, seeded from the small one kept
# in tests/fuzz/corpus/<target>/; findings land in build-fuzz/findings/<target>/
# and the summary in build-fuzz/fuzz-report.txt. A finding becomes a unit
# test and a file in tests/fuzz/corpus/<target>/ once mended.
set -euo pipefail
NORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$NORV_ROOT"
export NORV_ROOT
minutes="${1:-30}"
shift || true
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60 + 0.5); if (s < 1) s = 1; print s }')
jobs="${NORV_FUZZ_JOBS:-$(nproc)}"

bash scripts/setup.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORV_FUZZ=ON \
  -DNORV_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_all

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in tests/fuzz/*_fuzz.cpp; do t="$(basename "$f" _fuzz.cpp)"; targets+=("$t"); done
fi

run_one() {  # run_one TARGET CPU-SECONDS
  local t="$1" s="$2"
  local work="build-fuzz/corpus/$t" findings="build-fuzz/findings/$t" log="build-fuzz/logs/$t.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  : >"$log"
  # The budget is CPU time, not wall time, so that a busy machine still gives
  # each target its due: the fuzzer runs in slices of wall time, each ended
  # by the fuzzer itself, until its processes have used that much CPU. Each
  # slice starts from the whole corpus, so coverage carries over; a unit is
  # a hang only past 60 s, so that a starved process is not taken for one. The seed
  # corpus is read, never written: new inputs go to the work corpus.
  local tick used=0 slice before after me=$BASHPID
  tick=$(getconf CLK_TCK)
  while ((used < s)) && ! find "$findings" -type f | grep -q .; do
    slice=$((s - used < 120 ? s - used : 120))
    before=$(awk -v t="$tick" '{ print int(($16 + $17) * 1000 / t) }' /proc/$me/stat)
    ASAN_OPTIONS=detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$NORV_ROOT/tests/fuzz/ubsan.supp \
      "build-fuzz/bin/fuzz_$t" -max_total_time="$slice" -print_final_stats=1 -timeout=60 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" "$work" "tests/fuzz/corpus/$t" >>"$log" 2>&1 || true
    # cutime + cstime of this shell: the CPU its finished children used.
    after=$(awk -v t="$tick" '{ print int(($16 + $17) * 1000 / t) }' /proc/$me/stat)
    used=$((used + (after - before + 999) / 1000))
  done
  echo "cpu_seconds: $used" >>"$log"
}
export -f run_one

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$seconds"

report=build-fuzz/fuzz-report.txt
{
  printf '%-16s %8s %12s %8s %8s %9s %s\n' target cpu_s executions cov ft corpus findings
  for t in "${targets[@]}"; do
    log="build-fuzz/logs/$t.log"
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | awk '{ n += $1 } END { print n }' || true)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
    corpus=$(find "build-fuzz/corpus/$t" -type f | wc -l)
    found=$(find "build-fuzz/findings/$t" -type f | wc -l)
    cpu=$(grep -o 'cpu_seconds: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
    printf '%-16s %8s %12s %8s %8s %9s %s\n' "$t" "${cpu:-?}" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$found"
  done
} | tee "$report"
if find build-fuzz/findings -type f | grep -q .; then
  echo "findings in build-fuzz/findings (replay one with build/bin/fuzz_<target> <file>)" >&2
  exit 1
fi
