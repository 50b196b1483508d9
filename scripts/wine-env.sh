# Sourced by the scripts that run Windows executables under Wine.
# A private prefix inside the build tree, headless, quiet.
export WINEPREFIX="${WINEPREFIX:-$NORV_ROOT/build-win/.wine}"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Creates the prefix once, then keeps one persistent server for this run and
# warms it up: Wine's helper services must not inherit a captured stderr, or a
# test that waits for its end hangs.
wine_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot -i >/dev/null 2>&1 || true
    # Let the boot-time server save the registry and exit.
    timeout 120 wineserver -w || true
  else
    # A server left over from an earlier run (even a persistent one) would
    # make "wineserver -p" fail silently.
    wineserver -k >/dev/null 2>&1 || true
    timeout 60 wineserver -w || true
  fi
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
}
