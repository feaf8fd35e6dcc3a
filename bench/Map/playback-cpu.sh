#!/bin/sh
# CPU of the app while a 1,000-point imported route plays with the window shown on a real X server: a stored route
# of a thousand numbered points (as a GPX import makes them) is chosen in the right-hand panel and played from the
# control menu (Ctrl+R); the app's CPU over SECONDS is printed as a percentage of one core ("playback_cpu_pct N").
# A picture of the screen while it plays is left at OUT.png when given.
#   playback-cpu.sh APP SCREEN_GRAB [SECONDS] [OUT.png]
set -u
app="$1"; grab="$2"; secs="${3:-20}"; out="${4:-}"
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xdotool >/dev/null 2>&1; then
  echo "xvfb-run and xdotool are needed (scripts/install-deps installs them)"; exit 1
fi
here=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Every map service on a closed local port, the guide done, the log panel open.
. "$here/bench/Map/xvfb-window.sh"
bench_profile "$tmp" "$app" '"debugArea.expanded": true'
# A thousand points on a wandering line through Taipei, each leg straight, walked slowly enough to last the run.
python3 - "$XDG_DATA_HOME/com.kestrand.Orvex/routes.json" <<'PY'
import json, math, sys
points, legs = [], []
for i in range(1000):
    t = i / 1000
    points.append({"id": "01JBENCH%018d" % i, "name": str(i + 1), "type": "waypoint",
                   "coordinate": {"latitude": 25.03 + 0.04 * t + 0.004 * math.sin(t * 40),
                                  "longitude": 121.50 + 0.06 * math.sin(t * 9) + 0.002 * math.cos(t * 70)}})
for i in range(999):
    a, b = points[i], points[i + 1]
    legs.append({"id": "01JBENCHSEG%015d" % i, "fromWaypointId": a["id"], "toWaypointId": b["id"],
                 "coordinates": [a["coordinate"], b["coordinate"]]})
route = {"id": "01JBENCHRTE000000000000000", "name": "匯入的長路線", "movementMode": "Direct", "speed": 20,
         "isLooping": True, "isReversed": False, "isReturnToStart": False, "createdAt": 700000000,
         "updatedAt": 700000000, "navigationSegments": legs, "totalDistanceMeters": 0, "isShared": False,
         "waypoints": points}
json.dump([route], open(sys.argv[1], "w"), ensure_ascii=False)
PY

cat >"$tmp/drive.sh" <<'DRIVE'
#!/bin/sh
set -u
. "$HELPER"
# The route shown, then played.
bench_open_route_window
sleep 2
xdotool key --clearmodifiers ctrl+r
sleep 4
ticks() { awk '{print $14+$15}' /proc/$pid/stat 2>/dev/null; }
t0=$(ticks); sleep "$SECS"; t1=$(ticks)
[ -n "$OUT" ] && "$GRAB" "$OUT"
kill -0 $pid 2>/dev/null || { echo "the app died"; cat "$TMPDIR_BENCH/out.log"; exit 1; }
kill -TERM $pid
wait $pid
hz=$(getconf CLK_TCK)
awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$SECS" 'BEGIN{printf "playback_cpu_pct %.1f\n", (b-a)*100/hz/s}'
DRIVE
chmod +x "$tmp/drive.sh"
APP="$app" GRAB="$grab" OUT="$out" SECS="$secs" TMPDIR_BENCH="$tmp" HELPER="$here/bench/Map/xvfb-window.sh" \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$tmp/drive.sh"
