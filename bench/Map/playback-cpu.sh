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
app=$("$here/tests/support/offline-app.sh" "$app" "$tmp")
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" HOME="$tmp"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
config="$XDG_CONFIG_HOME/com.kestrand.Orvex"
mkdir -p "$config" "$XDG_DATA_HOME/com.kestrand.Orvex"
# Every map service on a closed local port, the guide done, the log panel open.
cat >"$config/defaults.json" <<'JSON'
{"autoDetectSimulators": false, "autoDetectPhysicalDevices": false, "hasCompletedOnboarding": true,
 "map.tiles.standardURL": "http://127.0.0.1:9/{z}/{x}/{y}.png", "map.services.directionsURL": "http://127.0.0.1:9",
 "map.services.geocoderURL": "http://127.0.0.1:9", "map.services.completionURL": "http://127.0.0.1:9",
 "map.services.overpassURL": "http://127.0.0.1:9/api/interpreter",
 "TovrinUpdate.releaseURL": "https://127.0.0.1:9/releases/latest", "debugArea.expanded": true}
JSON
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
QT_QPA_PLATFORM=xcb "$APP" >"$TMPDIR_BENCH/out.log" 2>&1 &
pid=$!
visible() { xdotool search --onlyvisible --name '^Orvex$' 2>/dev/null; }
i=0
while [ -z "$(visible)" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
win=$(visible | head -1)
[ -n "$win" ] || { echo "no window"; cat "$TMPDIR_BENCH/out.log"; kill $pid; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 2
eval $(xdotool getwindowgeometry --shell "$win")
# The panel's route tab, then its first route, then play.
xdotool mousemove --sync $((X + WIDTH - 50)) $((Y + 81)) click 1
sleep 1
xdotool mousemove --sync $((X + WIDTH - 150)) $((Y + 150)) click 1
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
APP="$app" GRAB="$grab" OUT="$out" SECS="$secs" TMPDIR_BENCH="$tmp" \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$tmp/drive.sh"
