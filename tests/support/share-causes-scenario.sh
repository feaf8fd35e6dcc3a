#!/bin/sh
# The real binary on a real X server, signed in against the fake web service, sharing a route whose request ends
# without an answer: once with the answer cut short, once with the sign-in ending (its renewal refused) while the
# upload is on its way. The sheet tells each cause as it happened, and the log says the same. Pictures of the sheet go
# to OUTDIR.
#   share-causes-scenario.sh APP SCREEN_GRAB OUTDIR
# Runs inside its own D-Bus session with a throw-away keyring and, where allowed, a private network namespace.
set -u
app="$1"; grab="$2"; outdir="$3"
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xdotool dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed (scripts/install-deps installs it)"; exit 1; }
done

if [ -z "${SHARE_CAUSES_INNER:-}" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export SHARE_CAUSES_INNER=1 SHARE_CAUSES_TMP="$tmp"
  export HOME="$tmp/keyring" XDG_DATA_HOME="$tmp/keyring/data" XDG_RUNTIME_DIR="$tmp/keyring/run"
  mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  net=""
  if unshare -rn true 2>/dev/null; then net="unshare -rn"; fi
  $net sh -c 'ip link set lo up 2>/dev/null; exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$@"' \
    sh "$0" "$app" "$grab" "$outdir"
  exit $?
fi

tmp="$SHARE_CAUSES_TMP"
eval "$(printf 'orvex-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
web=""; pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$web" ] && kill "$web" 2>/dev/null
}
trap cleanup EXIT
export QT_QPA_PLATFORM=xcb BROWSER=true
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$outdir"

. "$here/fake-web-service.sh"
start_fake_web_service "$tmp"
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
received() {
  control GET /_control/requests | /usr/bin/python3 -c '
import json, sys
print(sum(1 for r in json.load(sys.stdin) if r["method"] == sys.argv[1] and r["path"].startswith(sys.argv[2])))' "$1" "$2"
}
cp "$app" "$tmp/orvex"
printf '{"OrvexWebBaseURL": "%s", "OrvexWebApiBaseURL": "%s"}\n' "$base" "$base" >"$tmp/Info.json"
route_id=01JAAAAAAAAAAAAAAAAAAAAAAA

fail() { echo "FAIL: $*"; echo "--- app output:"; tail -40 "$profile/out.log" 2>/dev/null; exit 1; }
visible() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null; }
wait_for() {
  i=0
  until eval "$1" || [ $i -ge "$2" ]; do sleep 0.1; i=$((i + 1)); done
  eval "$1"
}
logged() { grep -c "$1" "$profile/out.log" 2>/dev/null; }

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
  control PUT /_control/state/sharing '{}' >/dev/null
  control PUT /_control/state/account "{\"pendingPolls\": 0, \"interval\": 1, \"accessLifetime\": $2}" >/dev/null
  secret-tool clear service com.kestrand.Orvex.auth account current 2>/dev/null
  export HOME="$profile/home" XDG_DATA_HOME="$profile/data" XDG_CONFIG_HOME="$profile/config"
  export XDG_CACHE_HOME="$profile/cache" XDG_RUNTIME_DIR="$profile/run"
  "$tmp/orvex" >>"$profile/out.log" 2>&1 &
  pid=$!
  wait_for '[ -n "$(visible)" ]' 300 || fail "no window"
  win=$(visible | head -1)
  eval $(xdotool getwindowgeometry --shell "$win")
  wx=$X; wy=$Y; ww=$WIDTH
  sleep 1
  xdotool mousemove --sync $((wx + 16)) $((wy + 42)) click 1
  wait_for '[ "$(received GET /me)" -ge 1 ]' 300 || fail "$1: the sign-in did not finish"
  sleep 1.5
}

# Opens the route's share sheet, chooses the first category, makes the service behave as $1 (a JSON patch of the
# sharing area: the categories are in by then) and presses "分享".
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
  xdotool mousemove --sync $((sx + 170)) $((sy + 483)) click 1
  sleep 0.7
  xdotool mousemove --sync $((sx + 160)) $((sy + 505)) click 1
  sleep 0.5
  control PATCH /_control/state/sharing "$1" >/dev/null
  xdotool mousemove --sync $((sx + 667)) $((sy + 735)) click 1
  wait_for '[ "$(received POST /shared/routes)" -ge 1 ]' 100 || fail "the share did not leave"
}

# An answer cut short: the sheet says the connection was cut, names the address, and never "check the network".
new_profile cut 3600
share_route '{"_cut": true}'
wait_for '[ "$(logged "shared/routes 連線失敗：連線中途中斷")" -ge 1 ]' 100 || fail "cut short: no log line with the cause"
sleep 1
"$grab" "$outdir/share-cut-short.png"
grep "shared/routes 連線失敗" "$profile/out.log"
kill -TERM "$pid"; wait "$pid"; pid=""

# The sign-in ends during the upload: the renewal the session schedules 30 s after signing in is refused while the
# service takes its time; the sheet says the sign-in expired, in the session's own words.
new_profile signin-ends 90
control PATCH /_control/state/account '{"refreshAnswer": [401, {"code": "INVALID_REFRESH"}]}' >/dev/null
share_route '{"_delay": 60}'
wait_for '[ "$(logged "shared/routes 已中止：登入已結束")" -ge 1 ]' 500 || fail "sign-in ended: no log line"
sleep 1
"$grab" "$outdir/share-sign-in-ended.png"
grep "shared/routes 已中止" "$profile/out.log"
kill -TERM "$pid"; wait "$pid"; pid=""
echo "scenario ran; pictures in $outdir"
