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
. "$here/share-scenario.sh"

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
  share_route '{"_delay": 3.5}'
  end_app "$signal"
  quit_took=$took
  [ "$took" -lt 8000 ] || fail "SIG$signal: took $took ms"
  [ -n "$(stored_share)" ] || fail "SIG$signal: the share was not recorded before the app ended"
  check_next_start "SIG$signal"
  echo "SIG$signal during an upload: ended after $quit_took ms with the share recorded; the next start keeps it, shared once"
done

# An upload longer than the quit waits: the app ends at the bound with the note left, and the next start settles it.
new_profile slow
share_route '{"_delay": 8}'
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
share_route '{"_delay": 6}'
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
