# Sourced by the Wine benchmarks: prefix_server prints the pid of the
# wineserver of $WINEPREFIX, or nothing. A prefix's server runs in a folder
# named server-<dev>-<inode> of the prefix.
prefix_server() {
  local dir p
  dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for p in $(pgrep wineserver || true); do
    [ "$(basename "$(readlink "/proc/$p/cwd" 2>/dev/null)")" = "$dir" ] && echo "$p"
  done
  return 0
}
