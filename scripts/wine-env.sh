# Sourced by the scripts that run Windows executables under Wine.
# A private prefix inside the build tree, headless, quiet.
export WINEPREFIX="${WINEPREFIX:-$NORV_ROOT/build-win/.wine}"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Wine's null display driver: with no X server, windows can still be made (a
# window program's test closes its hidden window). Read when Wine's desktop
# starts, so the server is restarted after it is set. With a display, a
# program that crashes would wait on Wine's crash dialog: it is turned off.
use_null_display() {
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 || true
}

# Creates the prefix once, then keeps one persistent server for this run and
# warms it up: Wine's helper services must not inherit a captured stderr, or a
# test that waits for its end hangs.
wine_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot -i >/dev/null 2>&1 || true
    use_null_display
    # Let the boot-time server save the registry and exit.
    timeout 120 wineserver -w || true
  else
    grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null || use_null_display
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
