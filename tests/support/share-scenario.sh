# Sourced (`. "$here/share-scenario.sh"`) by the scenarios that share a route from the real binary on a real X server,
# signed in against the fake web service; `here`, `app`, `grab` and `outdir` are set by then. On the first pass it
# re-runs the scenario in a private network (only loopback), a D-Bus session with a throw-away keyring and an X
# server, and exits with its status; on the second it starts the fake service and defines the steps below.
for tool in xvfb-run xdotool dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed (scripts/install-deps installs it)"; exit 1; }
done

# Once: into a private network (only loopback) and a D-Bus session of our own, then on under an X server.
if [ -z "${SHARE_SCENARIO_INNER:-}" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export SHARE_SCENARIO_INNER=1 SHARE_SCENARIO_TMP="$tmp"
  # The keyring keeps its files under this HOME; each start of the app gets a HOME of its own below.
  export HOME="$tmp/keyring" XDG_DATA_HOME="$tmp/keyring/data" XDG_RUNTIME_DIR="$tmp/keyring/run"
  mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  net=""
  if unshare -rn true 2>/dev/null; then net="unshare -rn"; fi
  $net sh -c 'ip link set lo up 2>/dev/null; exec dbus-run-session -- xvfb-run -a -n $(($$ % 700 + 210)) -s "-screen 0 1600x1000x24" "$@"' \
    sh "$0" "$app" "$grab" "$outdir"
  exit $?
fi

tmp="$SHARE_SCENARIO_TMP"
eval "$(printf 'orvex-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
web=""; pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$web" ] && kill "$web" 2>/dev/null
}
trap cleanup EXIT
export QT_QPA_PLATFORM=xcb BROWSER=true
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
[ -n "$outdir" ] && mkdir -p "$outdir"

. "$here/fake-web-service.sh"
start_fake_web_service "$tmp"
# The control paths of the fake: control METHOD PATH [JSON].
control() {
  /usr/bin/python3 - "$base" "$@" <<'PY'
import json, sys, urllib.request
base, method, path = sys.argv[1:4]
data = sys.argv[4].encode() if len(sys.argv) > 4 else None
request = urllib.request.Request(base + path, data=data, method=method, headers={"Content-Type": "application/json"})
body = urllib.request.urlopen(request, timeout=10).read()
sys.stdout.write(body.decode())
PY
}
# How many requests of METHOD to a path starting with PREFIX the service has received.
received() {
  control GET /_control/requests | /usr/bin/python3 -c '
import json, sys
print(sum(1 for r in json.load(sys.stdin) if r["method"] == sys.argv[1] and r["path"].startswith(sys.argv[2])))' "$1" "$2"
}
cp "$app" "$tmp/orvex"
printf '{"OrvexWebBaseURL": "%s", "OrvexWebApiBaseURL": "%s"}\n' "$base" "$base" >"$tmp/Info.json"
route_id=01JAAAAAAAAAAAAAAAAAAAAAAA

fail() { echo "FAIL: $*"; echo "--- app output:"; cat "$profile/out.log" 2>/dev/null; exit 1; }
visible() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null; }
wait_for() { # CONDITION (a shell command) within $2 tenths of a second
  i=0
  until eval "$1" || [ $i -ge "$2" ]; do sleep 0.1; i=$((i + 1)); done
  eval "$1"
}
# Whether the app started last printed that it could not reach the X server.
turned_away() { tail -n +"$((before + 1))" "$profile/out.log" 2>/dev/null | grep -q "could not connect to display"; }
start_app() {
  export HOME="$profile/home" XDG_DATA_HOME="$profile/data" XDG_CONFIG_HOME="$profile/config"
  export XDG_CACHE_HOME="$profile/cache" XDG_RUNTIME_DIR="$profile/run"
  attempt=1
  while :; do
    before=$(cat "$profile/out.log" 2>/dev/null | wc -l)
    "$tmp/orvex" >>"$profile/out.log" 2>&1 &
    pid=$!
    # A sanitized build among a whole parallel run can take most of a minute to show its first window.
    wait_for '[ -n "$(visible)" ] || turned_away' 600
    [ -n "$(visible)" ] && break
    # Under a whole parallel run the X server has twice turned away a start's connection right after the app
    # before it ended (cause not found): a start that never reached the server is made once more.
    if [ "$attempt" -eq 1 ] && turned_away; then
      wait "$pid" 2>/dev/null
      attempt=2
      sleep 1
      continue
    fi
    fail "no window"
  done
  win=$(visible | head -1)
  eval $(xdotool getwindowgeometry --shell "$win")
  wx=$X; wy=$Y; ww=$WIDTH
}
# A fresh profile NAME with one route, signed in through the account button (the first of the toolbar); the account
# area of the service is set to ACCOUNT_STATE (JSON) first, by default a sign-in confirmed at the first poll.
new_profile() {
  profile="$tmp/$1"
  mkdir -p "$profile/run" "$profile/data/com.kestrand.Orvex"; chmod 700 "$profile/run"
  "$here/offline-defaults.sh" "$profile/config" ', "hasCompletedOnboarding": true'
  cat >"$profile/data/com.kestrand.Orvex/routes.json" <<JSON
[{"id": "$route_id", "name": "河濱夜跑", "movementMode": "Car", "speed": 150, "isLooping": false,
  "isReversed": false, "isReturnToStart": false, "createdAt": 700000000, "updatedAt": 700000000,
  "navigationSegments": [], "totalDistanceMeters": 0, "isShared": false,
  "waypoints": [{"id": "01JAAAAAAAAAAAAAAAAAAAAAA1", "name": "起點", "type": "waypoint",
                 "coordinate": {"latitude": 25.0478, "longitude": 121.5170}},
                {"id": "01JAAAAAAAAAAAAAAAAAAAAAA2", "name": "終點", "type": "waypoint",
                 "coordinate": {"latitude": 25.0600, "longitude": 121.5300}}]}]
JSON
  control DELETE /_control/requests >/dev/null
  control PATCH /_control/state/sharing '{"_delay": 0, "_cut": false}' >/dev/null
  account_state='{"pendingPolls": 0, "interval": 1}'
  [ $# -ge 2 ] && account_state=$2
  control PUT /_control/state/account "$account_state" >/dev/null
  # Signed out: the account button then opens the sign-in, not the account menu.
  secret-tool clear service com.kestrand.Orvex.auth account current 2>/dev/null
  start_app
  sleep 1
  xdotool mousemove --sync $((wx + 16)) $((wy + 42)) click 1
  wait_for '[ "$(received GET /me)" -ge 1 ]' 300 || fail "$1: the sign-in did not finish"
  sleep 1.5
}

# Opens the route's share sheet (the route tab, the share button the row shows under the pointer), chooses the first
# category, sets the sharing area of the service to behave as $1 (a JSON patch: the categories are in by then) and
# presses "分享"; returns once the upload has reached the service.
share_route() {
  xdotool mousemove --sync $((wx + ww - 70)) $((wy + 81)) click 1
  sleep 0.7
  xdotool mousemove --sync $((wx + ww - 150)) $((wy + 150))
  sleep 0.7
  xdotool mousemove --sync $((wx + ww - 59)) $((wy + 159)) click 1
  wait_for '[ "$(visible | wc -l)" -ge 2 ]' 100 || fail "the share sheet did not open"
  wait_for '[ "$(received GET /categories)" -ge 1 ]' 100 || fail "the sheet did not ask for the categories"
  sheet=""
  for w in $(visible); do [ "$w" != "$win" ] && sheet=$w; done
  eval $(xdotool getwindowgeometry --shell "$sheet")
  sx=$X; sy=$Y
  sleep 2
  control PATCH /_control/state/sharing "$1" >/dev/null
  xdotool mousemove --sync $((sx + 170)) $((sy + 483)) click 1
  sleep 0.7
  xdotool mousemove --sync $((sx + 160)) $((sy + 505)) click 1
  sleep 0.5
  xdotool mousemove --sync $((sx + 667)) $((sy + 735)) click 1
  wait_for '[ "$(received POST /shared/routes)" -ge 1 ]' 100 || fail "the share did not leave"
}
