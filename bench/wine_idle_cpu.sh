#!/bin/bash
# What an idle supervisor costs as users run it, on Windows under Wine: the
# real norvsvc.exe in console mode with N sub-services that sleep, measured
# from /proc over S seconds: CPU time and context switches of the supervisor
# process (all its threads) and CPU time of this prefix's wineserver.
#
# usage: bench/wine_idle_cpu.sh <folder with norvsvc.exe and norvchild.exe> [N=20] [S=30]
# NORV_SETTLE=<seconds> (default 3): how long the start may settle before the window.
# Needs the Wine environment of scripts/wine-env.sh with its server running
# (NORV_ROOT=$PWD; source scripts/wine-env.sh; wine_start).
set -euo pipefail

bin=$(realpath "$1")
count=${2:-20}
seconds=${3:-30}
[ -f "$bin/norvsvc.exe" ] && [ -f "$bin/norvchild.exe" ] || { echo "no norvsvc.exe/norvchild.exe in $bin" >&2; exit 2; }
: "${WINEPREFIX:?source scripts/wine-env.sh first}"

work=$(mktemp -d /tmp/norv-idle-XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; sleep 1; rm -rf "$work"' EXIT
cp "$bin/norvsvc.exe" "$bin/norvchild.exe" "$work/"
mkdir -p "$work/services" "$work/norvsvc/services"
echo '{ "ServiceName": "norv-idle-bench", "Log": [] }' >"$work/norvsvc/services/norvsvc.settings"
child="Z:${work//\//\\\\}\\\\norvchild.exe"
for i in $(seq 1 "$count"); do
  printf '{ "Name": "idle%d", "Level": 1, "Run": "\\"%s\\" sleep 86400000" }\n' "$i" "$child" >"$work/services/idle$i.service"
done

# CPU time of a process in ms (user + system, all threads, ended ones too).
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$1/stat"; }
# Context switches thread by thread ("tid count" lines): a process-wide sum
# would drop the count of a thread that ends during the window.
switches() {
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" '/ctxt_switches/ { n += $2 } END { print tid, n + 0 }' "$t/status" 2>/dev/null || true
  done
}

source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix_server.sh"
server=$(prefix_server | tail -1)

cd "$work"
wine "$work/norvsvc.exe" /console </dev/null >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  [ "$(pgrep -c -f 'norvchild.exe sleep 86400000' || true)" -ge "$count" ] && break
  sleep 0.1
done
running=$(pgrep -c -f 'norvchild.exe sleep 86400000' || true)
sleep "${NORV_SETTLE:-3}"  # let the start settle

c0=$(cpu_ms "$pid"); switches "$pid" >"$work/switches0"; w0=${server:+$(cpu_ms "$server")}
sleep "$seconds"
c1=$(cpu_ms "$pid"); switches "$pid" >"$work/switches1"; w1=${server:+$(cpu_ms "$server")}

echo "sub-services running: $running of $count; supervisor pid $pid ($(cat /proc/$pid/comm), $(ls /proc/$pid/task | wc -l) threads); measured for $seconds s"
awk -v a="$c0" -v b="$c1" -v s="$seconds" 'BEGIN { printf "supervisor CPU: %.0f ms (%.2f ms/s)\n", b - a, (b - a) / s }'
# Threads alive at the end count from their start or from the window's start;
# the switches of a thread that ended inside the window are not seen.
awk -v s="$seconds" 'NR == FNR { before[$1] = $2; next }
  { n += $2 - before[$1]; if (!($1 in before)) started++; seen[$1] = 1 }
  END { for (t in before) if (!(t in seen)) ended++
        printf "supervisor context switches: %d (%.1f/s); threads started %d, ended %d\n", n, n / s, started, ended }' \
  "$work/switches0" "$work/switches1"
if [ -n "$server" ]; then
  awk -v a="$w0" -v b="$w1" 'BEGIN { printf "wineserver CPU: %.0f ms\n", b - a }'
else
  echo "wineserver CPU: (server of this prefix not found)"
fi
