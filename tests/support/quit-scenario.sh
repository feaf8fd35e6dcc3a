#!/bin/sh
# Ending the real binary on a real X server (run under xvfb-run) with something up over its window, each way a user or
# the desktop ends a run: SIGTERM, SIGHUP (a logout), SIGINT, Ctrl+Q and the window's close button (WM_DELETE_WINDOW).
# What is up: the sign-in sheet waiting for the browser (the fake web service answers "pending"), the sign-in sheet
# after its offline failure, the first-run guide of a fresh profile, the settings window, the start's alert about a
# damaged route list. Every run ends with status 0
# and the settings file written whole at the end of the run; the guide is still owed to the next start. A picture of
# each thing on screen goes to OUTDIR.
#   quit-scenario.sh APP WM_CLOSE SCREEN_GRAB OUTDIR
set -u
app="$1"; wmclose="$2"; grab="$3"; outdir="$4"
command -v xdotool >/dev/null 2>&1 || { echo "xdotool is needed (scripts/install-deps installs it)"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
pid=""; web=""
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; [ -n "$web" ] && kill "$web" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
# The suite runs offscreen; this test is about the real X server xvfb-run started. No browser here: the page the
# sign-in opens goes nowhere.
export QT_QPA_PLATFORM=xcb BROWSER=true
mkdir -p "$outdir"
scenario=quit
. "$here/window-scenario-helpers.sh"
. "$here/fake-web-service.sh"
start_fake_web_service "$tmp"
# The browser never confirms: the sheet waits with its code for as long as the run lasts.
python3 - "$base" <<'PY' || { echo "could not script the fake web service"; exit 1; }
import json, sys, urllib.request
base = sys.argv[1]
state = {"pendingPolls": 100000, "interval": 1, "verificationUriComplete": base + "/device?code=WAIT-0001"}
request = urllib.request.Request(base + "/_control/state/account", data=json.dumps(state).encode(), method="PUT",
                                 headers={"Content-Type": "application/json"})
urllib.request.urlopen(request, timeout=10).read()
PY
offline=$("$here/offline-app.sh" "$app" "$tmp/offline")
online=$("$here/offline-app.sh" "$app" "$tmp/online")
printf '{"OrvexWebBaseURL": "%s", "OrvexWebApiBaseURL": "%s"}\n' "$base" "$base" >"$(dirname "$online")/Info.json"

other_window() { for w in $(windows); do [ "$w" != "$win" ] && echo "$w"; done | tail -1; }
polls() { grep -c '/auth/device/poll' "$tmp/web.log"; }

# Brings up $1 over the window of the running app and waits until it shows what the row is about.
bring_up() {
  case "$1" in
    sign-in-waiting|sign-in-offline)
      before=$(polls)
      eval "$(xdotool getwindowgeometry --shell "$win")"
      # The account button leads the toolbar.
      xdotool mousemove --sync $((X + 16)) $((Y + 42)) click 1
      wait_for '[ "$(count)" -ge 2 ]' 20 || fail "$1: the sign-in sheet did not open"
      xdotool mousemove $((X + 1500)) $((Y + 950))
      if [ "$1" = sign-in-waiting ]; then
        # Two polls answered "pending": the sheet shows its code and waits.
        wait_for '[ "$(polls)" -ge $((before + 2)) ]' 20 || fail "$1: the sign-in never waited on the service"
      else
        wait_for 'printed | grep -q "Device flow 失敗"' 20 || fail "$1: the sign-in did not fail offline"
      fi ;;
    guide)
      wait_for '[ "$(count)" -ge 2 ]' 20 || fail "the guide did not show on a fresh profile" ;;
    alert)
      wait_for '[ "$(count)" -ge 2 ]' 20 || fail "the damaged route list was not told" ;;
    settings)
      xdotool windowfocus --sync "$win" 2>/dev/null || true
      xdotool key --clearmodifiers ctrl+comma
      wait_for '[ "$(count)" -ge 2 ]' 20 || fail "the settings window did not open" ;;
  esac
  # The waiting sheet's busy bar never stops moving: its picture is taken as it is.
  [ "$1" = sign-in-waiting ] || settled "$1" 0 0 1600 1000
  [ -e "$outdir/quit-$1.png" ] || picture "quit-$1.png"
}

# One run: a fresh profile, the window, $1 up over it, then the way out $2 (a signal name, ctrl+q or close).
end_with() {
  what="$1"; how="$2"
  home="$tmp/home-$what-$how"
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
  export XDG_RUNTIME_DIR="$home/run"
  mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  if [ "$what" = guide ]; then
    "$here/offline-defaults.sh" "$XDG_CONFIG_HOME"
  else
    "$here/offline-defaults.sh" "$XDG_CONFIG_HOME" ', "hasCompletedOnboarding": true'
  fi
  if [ "$what" = alert ]; then
    mkdir -p "$XDG_DATA_HOME/com.kestrand.Orvex"
    printf '[{"name":"\000\\\\"}]' >"$XDG_DATA_HOME/com.kestrand.Orvex/routes.json"
  fi
  binary=$offline
  [ "$what" = sign-in-waiting ] && binary=$online
  touch "$tmp/out.log"
  first_line=$(wc -l <"$tmp/out.log")
  "$binary" >>"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for '[ "$(count)" -ge 1 ] || ! alive' 30 && alive || fail "$what/$how: no window"
  win=$(windows | head -1)
  # The map asks for its first tiles once the window is laid out and drawn.
  wait_for 'printed | grep -q "地圖圖磚無法載入"' 30 || fail "$what/$how: the window was never drawn"
  bring_up "$what"
  case "$how" in
    ctrl+q)
      xdotool windowfocus --sync "$(other_window)" 2>/dev/null || true
      xdotool key --clearmodifiers ctrl+q ;;
    close) "$wmclose" "$win" || fail "$what/$how: the close request was not sent" ;;
    *) kill -"$how" "$pid" ;;
  esac
  wait_for '! alive' 20 || fail "$what/$how: the app did not end"
  wait "$pid"; status=$?; pid=""
  [ "$status" -eq 0 ] || fail "$what/$how: exit status $status"
  python3 - "$XDG_CONFIG_HOME/com.kestrand.Orvex/defaults.json" "$what" <<'PY' || fail "$what/$how: the settings file was not written whole"
import json, sys
values = json.load(open(sys.argv[1]))
# What the app stores while it runs (the update check's time) reached the file next to what was there at the start;
# the guide a quit put away is owed to the next start.
assert "AppUpdate.lastCheckAt" in values, values
assert values.get("hasCompletedOnboarding", False) is (sys.argv[2] != "guide"), values
PY
  echo "$what, $how: exit 0, settings written"
}

for what in sign-in-waiting sign-in-offline guide settings alert; do
  for how in TERM HUP INT ctrl+q close; do
    end_with "$what" "$how"
  done
done

# The guide a quit put away is there at the next start of the same profile.
home="$tmp/home-guide-ctrl+q"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
first_line=$(wc -l <"$tmp/out.log")
"$offline" >>"$tmp/out.log" 2>&1 &
pid=$!
wait_for '[ "$(count)" -ge 2 ] || ! alive' 30 && alive || fail "the next start showed no guide"
settled next-start 0 0 1600 1000
picture quit-guide-next-start.png
kill -TERM "$pid"
wait_for '! alive' 20 || fail "the next start did not end"
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "the next start ended with status $status"
echo "the next start shows the guide again"
