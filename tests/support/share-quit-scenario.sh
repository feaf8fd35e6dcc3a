#!/bin/sh
# The real binary on a real X server, signed in against the fake web service, quit while a route's share is on its
# way: by SIGTERM, SIGHUP and SIGINT while the service takes a little longer than usual, and by SIGTERM while it takes
# longer than the quit waits. Each time the app ends with status 0 within the bounded wait, and at the next start the
# route holds the share the service made, made once. Ctrl+Q during an upload is refused with a word, and the app
# carries on. Pictures of the refusal and the sheet at work go to OUTDIR when a grabber is given.
#   share-quit-scenario.sh APP [SCREEN_GRAB OUTDIR]
# Runs inside its own D-Bus session with a throw-away keyring and, where allowed, a private network namespace.
set -u
app="$1"; grab="${2:-}"; outdir="${3:-}"
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xdotool dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed (scripts/install-deps installs it)"; exit 1; }
done

# Once: into a private network (only loopback) and a D-Bus session of our own, then on under an X server.
if [ -z "${SHARE_QUIT_INNER:-}" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export SHARE_QUIT_INNER=1 SHARE_QUIT_TMP="$tmp"
  # The keyring keeps its files under this HOME; each start of the app gets a HOME of its own below.
  export HOME="$tmp/keyring" XDG_DATA_HOME="$tmp/keyring/data" XDG_RUNTIME_DIR="$tmp/keyring/run"
  mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  net=""
  if unshare -rn true 2>/dev/null; then net="unshare -rn"; fi
  $net sh -c 'ip link set lo up 2>/dev/null; exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$@"' \
    sh "$0" "$app" "$grab" "$outdir"
  exit $?
fi

tmp="$SHARE_QUIT_TMP"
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
# The sign-in confirms at the first poll.
control PUT /_control/state/account '{"pendingPolls": 0, "interval": 1}' >/dev/null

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
start_app() {
  export HOME="$profile/home" XDG_DATA_HOME="$profile/data" XDG_CONFIG_HOME="$profile/config"
  export XDG_CACHE_HOME="$profile/cache" XDG_RUNTIME_DIR="$profile/run"
  "$tmp/orvex" >>"$profile/out.log" 2>&1 &
  pid=$!
  wait_for '[ -n "$(visible)" ]' 300 || fail "no window"
  win=$(visible | head -1)
  eval $(xdotool getwindowgeometry --shell "$win")
  wx=$X; wy=$Y; ww=$WIDTH
}
# Ends the app with $1 (a signal name) and checks its status; `took` is the milliseconds to its end.
end_app() {
  started=$(date +%s%N)
  kill -"$1" "$pid"
  ( sleep 20; kill -KILL "$pid" 2>/dev/null ) &
  killer=$!
  wait "$pid"; status=$?
  took=$(( ($(date +%s%N) - started) / 1000000 ))
  kill "$killer" 2>/dev/null
  pid=""
  [ "$status" -eq 0 ] || fail "SIG$1: exit status $status after $took ms"
}
# The route's stored share id (empty when it has none), and whether a note of an unsettled share is left.
stored_share() {
  /usr/bin/python3 -c '
import json, sys
routes = json.load(open(sys.argv[1]))
print(next((r.get("cloudId") or "" for r in routes if r["id"] == sys.argv[2]), ""))' \
    "$profile/data/com.kestrand.Orvex/routes.json" "$route_id"
}
note_left() { [ -e "$profile/data/com.kestrand.Orvex/pendingShares.json" ]; }

# A fresh profile with one route, signed in through the account button (the first of the toolbar).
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
  control PATCH /_control/state/sharing '{"_delay": 0}' >/dev/null
  # Signed out: the account button then opens the sign-in, not the account menu.
  secret-tool clear service com.kestrand.Orvex.auth account current 2>/dev/null
  start_app
  sleep 1
  xdotool mousemove --sync $((wx + 16)) $((wy + 42)) click 1
  wait_for '[ "$(received GET /me)" -ge 1 ]' 300 || fail "$1: the sign-in did not finish"
  sleep 1.5
}

# Opens the route's share sheet (the route tab, the share button the row shows under the pointer), chooses the first
# category and presses "分享" with the service taking $1 seconds; returns once the upload has reached the service.
share_route_slowly() {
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
  control PATCH /_control/state/sharing "{\"_delay\": $1}" >/dev/null
  xdotool mousemove --sync $((sx + 170)) $((sy + 483)) click 1
  sleep 0.7
  xdotool mousemove --sync $((sx + 160)) $((sy + 505)) click 1
  sleep 0.5
  xdotool mousemove --sync $((sx + 667)) $((sy + 735)) click 1
  wait_for '[ "$(received POST /shared/routes)" -ge 1 ]' 100 || fail "the share did not leave"
}

# The id the create carried.
sent_id() {
  control GET /_control/requests | /usr/bin/python3 -c '
import json, sys
print(next(r["json"]["id"] for r in json.load(sys.stdin) if r["method"] == "POST" and r["path"] == "/shared/routes"))'
}

# The next start: the route holds the id the one create carried, no note is left, and nothing was sent again.
check_next_start() {
  what="$1"
  control PATCH /_control/state/sharing '{"_delay": 0}' >/dev/null
  sent=$(sent_id)
  start_app
  wait_for '[ "$(stored_share)" = "$sent" ] && ! note_left' 300 || fail "$what: the share was not recorded at the next start"
  sleep 1
  [ "$(received POST /shared/routes)" -eq 1 ] || fail "$what: shared more than once"
  [ "$(control GET /_control/state/sharing | /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["routes"]))')" -ge 1 ] ||
    fail "$what: the service has no share"
  end_app TERM
}

# The quit waits for an upload the service answers within the bound, and the share is recorded before the app ends.
for signal in TERM HUP INT; do
  new_profile "$signal"
  share_route_slowly 3.5
  end_app "$signal"
  quit_took=$took
  [ "$took" -lt 8000 ] || fail "SIG$signal: took $took ms"
  [ -n "$(stored_share)" ] || fail "SIG$signal: the share was not recorded before the app ended"
  check_next_start "SIG$signal"
  echo "SIG$signal during an upload: ended after $quit_took ms with the share recorded; the next start keeps it, shared once"
done

# An upload longer than the quit waits: the app ends at the bound with the note left, and the next start settles it.
new_profile slow
share_route_slowly 8
end_app TERM
quit_took=$took
# Past the bound, not long before it: the quit did wait.
[ "$took" -ge 2000 ] && [ "$took" -lt 8000 ] || fail "SIGTERM past the bound: took $took ms"
note_left || fail "SIGTERM past the bound: no note of the unsettled share"
# The service finishes the cut-off request before the next start asks for it.
sent=$(sent_id)
wait_for '[ "$(control GET /_control/state/sharing | grep -c "$sent")" -ge 1 ]' 150 || fail "the service never made it"
check_next_start "SIGTERM past the bound"
echo "SIGTERM past the bound: ended after $quit_took ms with the share noted; the next start records it, shared once"

# Ctrl+Q during an upload: refused with a word, the upload ends and is recorded, the app stays.
new_profile ctrl-q
share_route_slowly 6
[ -n "$grab" ] && [ -n "$outdir" ] && "$grab" "$outdir/share-uploading.png"
# With no window manager a key can land before the sheet has the focus: pressed again while the upload runs.
for attempt in 1 2 3; do
  xdotool windowfocus --sync "$sheet" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+q
  wait_for '[ "$(visible | wc -l)" -ge 3 ]' 15 && break
done
wait_for '[ "$(visible | wc -l)" -ge 3 ]' 1 || fail "Ctrl+Q during the upload: no word on why the app stays"
[ -n "$grab" ] && [ -n "$outdir" ] && "$grab" "$outdir/quit-refused-during-upload.png"
wait_for '[ -n "$(stored_share)" ]' 100 || fail "Ctrl+Q during the upload: the share was not recorded"
kill -0 "$pid" 2>/dev/null || fail "Ctrl+Q during the upload: the app ended"
end_app TERM
echo "Ctrl+Q during an upload: refused with a message; the share recorded and the app still running"
