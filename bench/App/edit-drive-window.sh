#!/bin/sh
# The recorded drive's edit steps taken on the app itself, as a user takes them, on a real X server: a stored
# 473,000-point drive (ids as the app makes them, legs straight) is chosen in the right-hand panel, opened with the
# row's edit button, a waypoint pin deleted from its menu, the deletion undone and redone with the edit panel's
# buttons, a waypoint added with a click on the map and undone, the edit saved with its check mark, and the saved
# drive played and its progress slider dragged from start to end (the scrub). After each step the longest GUI-thread stall over the next
# SETTLE seconds (default 4) is printed, from the stall watch loaded into the app (bench/support/stall-watch.c):
#   open_ms N  mode_ms N  delete_ms N  undo_ms N  redo_ms N  add_ms N  undo_add_ms N  save_ms N  scrub_ms N  peak_mb N
#   load N  saved_points N  steps_ok 0|1  mode_road_requests N  road_requests N
# The mode step picks 步行 in the edit panel: a recorded drive keeps its straight legs in any mode, so the directions
# address (a loopback server that counts what it is asked and refuses it) hears of none of its legs then
# (mode_road_requests); the added waypoint's leg is asked for later (road_requests counts the whole run).
# ROUND_TRIP=1 stores the drive as a round trip (its leg back to the start is the editor's own anchor while open).
# SHOT=file.png with GRAB=build/tests/screen-grab keeps a picture of the screen after the scrub.
# BUSY_LOOPS=N spins N shell loops beside the app from the first opening to the end (the busy figures);
# the one-minute load average at the end is printed, since the machine may be shared.
#   edit-drive-window.sh APP STALL_WATCH_SO   (DISPLAY set: that X server; otherwise one of xvfb-run's)
set -u
app="$1"; watch="$2"; settle="${SETTLE:-4}"; loops="${BUSY_LOOPS:-0}"
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$@"
fi
tmp=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill $p 2>/dev/null; done; rm -rf "$tmp"' EXIT
. "$here/bench/Map/xvfb-window.sh"
bench_profile "$tmp" "$app"
# The directions address: a loopback server that counts the requests and refuses each (a leg is then laid straight).
python3 - "$tmp/router-port" "$tmp/router-count" <<'PY' &
import http.server, sys
count = 0
class Counting(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        global count
        count += 1
        open(sys.argv[2], "w").write(str(count))
        self.send_response(503)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counting)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
pids="$pids $!"
while [ ! -s "$tmp/router-port" ]; do sleep 0.1; done
sed -i "s|\"map.services.directionsURL\": \"http://127.0.0.1:9\"|\"map.services.directionsURL\": \"http://127.0.0.1:$(cat "$tmp/router-port")\"|" \
  "$XDG_CONFIG_HOME/com.kestrand.Orvex/defaults.json"
python3 - "$XDG_DATA_HOME/com.kestrand.Orvex/routes.json" 473000 "${ROUND_TRIP:-0}" <<'PY'
import json, random, sys
path, n, round_trip = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
# Ids made in one run share their time part; the rest is random, as the app draws them.
letters = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
random.seed(7)
def ulid(): return "01JF3ZQ8KM" + "".join(random.choice(letters) for _ in range(16))
def at(i): return {"latitude": round(25.0 + i * 1e-6, 6), "longitude": round(121.0 + i * 1e-6, 6)}
points = [{"id": ulid(), "name": "P%d" % i, "type": "waypoint", "coordinate": at(i)} for i in range(n)]
legs = [{"id": ulid(), "fromWaypointId": points[i]["id"], "toWaypointId": points[i + 1]["id"],
         "coordinates": [at(i), at(i + 1)]} for i in range(n - 1)]
if round_trip:
    legs.append({"id": ulid(), "fromWaypointId": points[-1]["id"], "toWaypointId": points[0]["id"],
                 "coordinates": [at(n - 1), at(0)]})
route = {"id": ulid(), "name": "Drive", "movementMode": "Direct", "speed": 60, "isLooping": False,
         "isReversed": False, "isReturnToStart": round_trip, "createdAt": 700000000, "updatedAt": 700000000,
         "navigationSegments": legs, "totalDistanceMeters": 0, "isShared": False, "waypoints": points}
json.dump([route], open(path, "w"), separators=(",", ":"))
PY
stalls="$tmp/stalls.txt"
# The watch goes into the app alone, not into the tools that drive it.
printf '#!/bin/sh\nLD_PRELOAD="%s" STALL_WATCH_FILE="%s" exec "%s"\n' "$watch" "$stalls" "$app" >"$tmp/watched-app"
chmod +x "$tmp/watched-app"
APP="$tmp/watched-app" TMPDIR_BENCH="$tmp"
bench_open_route_window 1583 893
pids="$pids $pid"
sleep 10
# LIST_WAIT=N: on a busy machine the drive may still be loading when the first row is chosen; after N more seconds
# the row is chosen again (choosing the chosen row keeps it chosen).
if [ "${LIST_WAIT:-0}" -gt 0 ]; then
  sleep "$LIST_WAIT"
  xdotool mousemove --sync $((X + WIDTH - 150)) $((Y + 150)) click 1
  sleep 10
fi
# One step: the xdotool command, then the longest stall that ended after it began, over SETTLE seconds.
step() {
  name="$1"; shift
  t0=$(python3 -c 'import time; print(time.monotonic())')
  xdotool "$@"
  sleep "$settle"
  awk -v t0="$t0" -v n="$name" '$1 == "stall" && $3 >= t0 && $4 > m { m = $4 } END { printf "%s_ms %.1f\n", n, m }' "$stalls"
}
i=0
while [ "$i" -lt "$loops" ]; do
  sh -c 'while :; do :; done' &
  pids="$pids $!"
  i=$((i + 1))
done
# Places on the window as laid out at 1583x893 (measured on a screenshot): the row's edit button, the edit panel's
# 步行, a pin of the drive framed in the editor and its menu entry, the edit panel's undo, redo and check mark.
step open mousemove --sync $((X + 1547)) $((Y + 159)) click 1
# The edit panel's 步行 (the drive is stored straight, in direct mode).
step mode mousemove --sync $((X + 1004)) $((Y + 148)) click 1
echo "mode_road_requests $(cat "$tmp/router-count" 2>/dev/null || echo 0)"
xdotool mousemove --sync $((X + 670)) $((Y + 486)) click 3
sleep 3
[ -n "${MENU_SHOT:-}" ] && [ -n "${GRAB:-}" ] && "$GRAB" "$MENU_SHOT" 2>/dev/null
step delete mousemove --sync $((X + 728)) $((Y + 496)) click 1
step undo mousemove --sync $((X + 1006)) $((Y + 192)) click 1
step redo mousemove --sync $((X + 1041)) $((Y + 192)) click 1
# A click on the map away from the drive adds a waypoint at the end; undone, the deletion stays.
step add mousemove --sync $((X + 300)) $((Y + 300)) click 1
step undo_add mousemove --sync $((X + 1006)) $((Y + 192)) click 1
step save mousemove --sync $((X + 1194)) $((Y + 192)) click 1
# The saved drive stays selected with its playback panel under the map: played, then its progress slider dragged
# from the start to the end over three seconds, as a user scrubs.
xdotool mousemove --sync $((X + 480)) $((Y + 792)) click 1
sleep 2
t0=$(python3 -c 'import time; print(time.monotonic())')
xdotool mousemove --sync $((X + 475)) $((Y + 824)) mousedown 1
x=475
while [ "$x" -le 623 ]; do
  xdotool mousemove --sync $((X + x)) $((Y + 824))
  sleep 0.06
  x=$((x + 3))
done
xdotool mouseup 1
sleep 2
awk -v t0="$t0" '$1 == "stall" && $3 >= t0 && $4 > m { m = $4 } END { printf "scrub_ms %.1f\n", m }' "$stalls"
[ -n "${SHOT:-}" ] && [ -n "${GRAB:-}" ] && "$GRAB" "$SHOT" 2>/dev/null
awk '/VmHWM/ { printf "peak_mb %.0f\n", $2 / 1024 }' /proc/$pid/status
awk '{ print "load " $1 }' /proc/loadavg
# The figures hold only when the clicks met what they aimed at: the file then holds one waypoint fewer. On a busy
# machine the first row's click may come before the list and the editor then frames the drive elsewhere, so the
# right click finds no pin (its menu is kept with MENU_SHOT=file.png).
python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))[0]; n=len(r["waypoints"]); print("saved_points", n); print("steps_ok", int(n == 472999))' \
  "$XDG_DATA_HOME/com.kestrand.Orvex/routes.json"
echo "road_requests $(cat "$tmp/router-count" 2>/dev/null || echo 0)"
