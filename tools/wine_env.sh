# Sourced: starts and stops the Wine prefix of a build tree and an Xvfb display.
kx_wine_start() {
  local build; build="$(cd "$1" && pwd)"
  export WINEPREFIX="$build/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  if [ -z "${DISPLAY:-}" ]; then
    local n=97
    while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    KX_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
  local wine=wine
  [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "rig: creating the Wine prefix"
    timeout 300 wineboot -i >/dev/null 2>&1 || true
    timeout 120 wineserver -w || true
  fi
  # one persistent wineserver for the whole run: a test process then starts fast
  wineserver -p >/dev/null 2>&1 || true
  # the first program after a start sets up the desktop; let that happen here
  timeout 120 "$wine" cmd.exe /c exit >/dev/null 2>&1 || true
}
kx_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "${KX_XVFB_PID:-}" ]; then kill "$KX_XVFB_PID" >/dev/null 2>&1 || true; fi
}
