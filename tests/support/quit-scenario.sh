#!/bin/sh
# Quitting the real binary on a real X server (run under xvfb-run) while the sign-in sheet is open: SIGTERM, SIGHUP,
# SIGINT and Ctrl+Q each end it with status 0 and the settings file written whole. The web service is a closed local
# port, so the sheet shows the offline failure; its picture is left at OUT.png when a grabber is given.
#   quit-scenario.sh APP [SCREEN_GRAB OUT.png]
set -u
app="$1"; grab="${2:-}"; shot="${3:-}"
if ! command -v xdotool >/dev/null 2>&1; then
  echo "xdotool is needed (scripts/install-deps installs it)"; exit 1
fi
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
app=$("$(dirname "$0")/offline-app.sh" "$app" "$tmp")
# The suite runs offscreen; this test is about the real X server xvfb-run started.
export QT_QPA_PLATFORM=xcb
# No browser here: the page the sign-in would open goes nowhere.
export BROWSER=true

# One picture per run of the scenario: the first sheet's.
[ -n "$shot" ] && rm -f "$shot"

fail() { echo "FAIL: $*"; echo "--- app output:"; cat "$tmp/out.log" 2>/dev/null; exit 1; }
# The app's windows on screen (the sheet's title reaches only _NET_WM_NAME, which a search by name does not read).
visible() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null; }

# One run: a fresh profile, the window, the sign-in sheet over it (the account button leads the toolbar), then the
# quit asked for by $1 (a signal name or "ctrl+q").
quit_with_sheet_open() {
  how="$1"
  home="$tmp/$how"
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  "$(dirname "$0")/offline-defaults.sh" "$XDG_CONFIG_HOME" ', "hasCompletedOnboarding": true'
  "$app" >"$tmp/out.log" 2>&1 &
  pid=$!
  i=0
  while [ -z "$(visible)" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
  win=$(visible | head -1)
  [ -n "$win" ] || fail "$how: no window"
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  sleep 0.5
  eval $(xdotool getwindowgeometry --shell "$win")
  xdotool mousemove --sync $((X + 16)) $((Y + 42)) click 1
  i=0
  while [ "$(visible | wc -l)" -lt 2 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  [ "$(visible | wc -l)" -ge 2 ] || fail "$how: the sign-in sheet did not open"
  # Time for the sign-in to fail against the closed port, as it does offline.
  i=0
  until grep -q 'Device flow 失敗' "$tmp/out.log" || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
  sleep 0.5
  if [ -n "$grab" ] && [ -n "$shot" ] && [ ! -e "$shot" ]; then
    mkdir -p "$(dirname "$shot")"
    "$grab" "$shot" || fail "no picture"
  fi
  case "$how" in
    ctrl+q)
      sheet=""
      for w in $(visible); do [ "$w" != "$win" ] && sheet=$w; done
      xdotool windowfocus --sync "$sheet" 2>/dev/null || true
      xdotool key --clearmodifiers ctrl+q ;;
    *) kill -"$how" "$pid" ;;
  esac
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
  kill -0 "$pid" 2>/dev/null && fail "$how: the app did not quit within 15 s"
  wait "$pid"; status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "$how: exit status $status"
  python3 - "$XDG_CONFIG_HOME/com.kestrand.Orvex/defaults.json" <<'PY' || fail "$how: the settings file was not written whole"
import json, sys
values = json.load(open(sys.argv[1]))
# What the app stores while it runs (the update check's time) reached the file next to what was there at the start.
assert "AppUpdate.lastCheckAt" in values and values["hasCompletedOnboarding"] is True, values
PY
  echo "$how with the sign-in sheet open: exit 0, settings written"
}

for how in TERM HUP INT ctrl+q; do
  quit_with_sheet_open "$how"
done
