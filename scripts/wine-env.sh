# Sourced by the test command: a throw-away 32-bit Wine prefix with a warm server and the
# null graphics driver, removed again when the calling shell exits.
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d /tmp/vel-wine.XXXXXX)
export WINEPREFIX
vel_wine_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap vel_wine_cleanup EXIT
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
wineserver -p
# Start Wine's background services now, with their output detached: the first program run in a
# prefix spawns them, and they would otherwise hold a test's output pipe open.
wine cmd /c exit >/dev/null 2>&1 </dev/null
