#!/bin/bash
# What each sub-service costs on Windows under Wine, with the console of its
# own that the default polite stop needs, or without (SoftStop []): the real
# norvsvc.exe in console mode with N sub-services that sleep until a polite
# stop. Measured from /proc once all run: processes, their proportional
# memory (PSS), the descriptors of this prefix's wineserver (it holds one per
# handle-backed object), and how long the start of all of them takes.
#
# usage: bench/wine_subservice_cost.sh <folder with norvsvc.exe and norvchild.exe> [N=20] [default|none]
# default: SoftStop as shipped (CtrlC, Close, Quit); none: SoftStop [].
# Needs the Wine environment of scripts/wine-env.sh with its server running
# (NORV_ROOT=$PWD; source scripts/wine-env.sh; wine_start).
set -euo pipefail

bin=$(realpath "$1")
count=${2:-20}
mode=${3:-default}
[ -f "$bin/norvsvc.exe" ] && [ -f "$bin/norvchild.exe" ] || { echo "no norvsvc.exe/norvchild.exe in $bin" >&2; exit 2; }
: "${WINEPREFIX:?source scripts/wine-env.sh first}"
case "$mode" in
  default) soft="" ;;
  none) soft=', "SoftStop": []' ;;
  *) echo "mode: default or none, not $mode" >&2; exit 2 ;;
esac

work=$(mktemp -d /tmp/norv-cost-XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; sleep 2; rm -rf "$work"' EXIT
cp "$bin/norvsvc.exe" "$bin/norvchild.exe" "$work/"
mkdir -p "$work/services" "$work/norvsvc/services"
echo '{ "ServiceName": "norv-cost-bench", "Log": [], "StartTimeoutSec": 300 }' >"$work/norvsvc/services/norvsvc.settings"
child="Z:${work//\//\\\\}\\\\norvchild.exe"
for i in $(seq 1 "$count"); do
  printf '{ "Name": "cost%d", "Level": 1, "Run": "\\"%s\\" polite 0 86400000", "StopRunAbortTimeoutSec": 30%s }\n' \
    "$i" "$child" "$soft" >"$work/services/cost$i.service"
done

source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix_server.sh"
server=$(prefix_server | tail -1)
[ -n "$server" ] || { echo "the server of $WINEPREFIX is not running: wine_start first" >&2; exit 2; }

pids_of() { pgrep -f "$1" || true; }
pss_kib() {  # sum of the PSS of the given processes, in KiB
  local sum=0 p v
  for p in "$@"; do
    v=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }

hosts_before=$(pids_of 'conhost.exe' | wc -l)
server_fds_before=$(fds "$server")
server_pss_before=$(pss_kib "$server")

cd "$work"
wine "$work/norvsvc.exe" /console </dev/null >/dev/null 2>&1 &
pid=$!
start=$(date +%s.%N)
for _ in $(seq 1 3000); do
  [ "$(pids_of 'norvchild.exe polite 0 86400000' | wc -l)" -ge "$count" ] && break
  sleep 0.1
done
started=$(date +%s.%N)
sleep 3  # let the start settle

children=$(pids_of 'norvchild.exe polite 0 86400000')
hosts=$(pids_of 'conhost.exe')
running=$(echo "$children" | grep -c . || true)
host_count=$(($(echo "$hosts" | grep -c . || true) - hosts_before))
children_pss=$(pss_kib $children)
hosts_pss=$(pss_kib $hosts)
supervisor_pss=$(pss_kib "$pid")
server_fds=$(($(fds "$server") - server_fds_before))
server_pss=$(($(pss_kib "$server") - server_pss_before))

awk -v n="$count" -v mode="$mode" -v running="$running" -v hosts="$host_count" \
  -v cp="$children_pss" -v hp="$hosts_pss" -v sp="$supervisor_pss" -v fd="$server_fds" -v wp="$server_pss" \
  -v t0="$start" -v t1="$started" 'BEGIN {
  printf "SoftStop %s, %d sub-services (%d running)\n", mode, n, running
  printf "  console host processes: %d (%.2f per sub-service)\n", hosts, hosts / n
  printf "  PSS: programs %.1f MiB, console hosts %.1f MiB, supervisor %.1f MiB, wineserver +%.1f MiB\n",
         cp / 1024, hp / 1024, sp / 1024, wp / 1024
  printf "  per sub-service beyond its program: %.0f KiB (console host) + %.0f KiB (wineserver)\n",
         hp / n, wp / n
  printf "  wineserver descriptors: +%d (%.1f per sub-service)\n", fd, fd / n
  printf "  start until all run: %.1f s\n", t1 - t0
}'
