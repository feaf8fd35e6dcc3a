#!/bin/sh
# Frame rate of the map while the user drags it, with the window shown on a real X server: a stored route of 2,000
# numbered points (as a GPX import makes them) whose legs follow the road in 50,000 points in all is chosen in the
# right-hand panel, which frames it on the map (the window is sized so its map is about 1280x800); then the map is
# pressed inside the route's ring (where no pin is), dragged for a few seconds in small moves, one every 8 ms as a
# mouse reports them (more often than the frames wanted, so the figure is the app's, not the input's), and released.
# The window's frames are counted from the X server's DAMAGE reports (damage-frames.c):
#   drag_fps N               frames shown per second of dragging (target >= 60)
#   drag_longest_frame_ms N  the longest time between two frames while dragging (target <= 33)
#   drag_frames N, drag_seconds N
# A picture of the screen after the drag is left at OUT.png when a screen grabber and a path are given.
#   drag-fps.sh APP [DAMAGE_FRAMES] [SCREEN_GRAB OUT.png]
# Without DAMAGE_FRAMES (or when it is not there) the counter is compiled with cc (needs libxdamage-dev).
# DRAG_SECONDS (default 5), DRAG_MOVE_MS (default 8), DRAG_PINS (default 2000) and DRAG_LINE_POINTS (the points of
# the route's line, default 50000; at most one leg per pin, so the pins alone with DRAG_LINE_POINTS=0) change the run;
# DRAG_FRAMES_LOG=FILE keeps the counter's frame lines ("frame SERVER_MS WALL_MS RECTS") and the drag's start and end.
set -u
app="$1"; counter="${2:-}"; grab="${3:-}"; out="${4:-}"
drag_seconds="${DRAG_SECONDS:-5}"; move_ms="${DRAG_MOVE_MS:-8}"; pins="${DRAG_PINS:-2000}"
line_points="${DRAG_LINE_POINTS:-50000}"
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xdotool >/dev/null 2>&1; then
  echo "xvfb-run and xdotool are needed (scripts/install-deps installs them)"; exit 1
fi
here=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -z "$counter" ] || [ ! -x "$counter" ]; then
  counter="$tmp/damage-frames"
  cc -O2 -o "$counter" "$here/bench/Map/damage-frames.c" -lXdamage -lX11 || {
    echo "drag-fps: cannot build the frame counter (libxdamage-dev and libx11-dev are needed)"; exit 1; }
fi
# Every map service on a closed local port, the guide done.
. "$here/bench/Map/xvfb-window.sh"
bench_profile "$tmp" "$app"
# The points wander around a ring through Taipei: framed, the ring fills the map and its middle stays free of pins,
# so a press there pans the map instead of picking up a pin.
python3 - "$XDG_DATA_HOME/com.kestrand.Orvex/routes.json" "$pins" "$line_points" <<'PY'
import json, math, sys
count, line_points = int(sys.argv[2]), int(sys.argv[3])
def ring(a):
    r = 0.03 * (0.8 + 0.2 * math.sin(a * 7))
    return {"latitude": 25.05 + r * math.sin(a),
            "longitude": 121.52 + r * math.cos(a) / math.cos(math.radians(25.05))}
points, legs = [], []
for i in range(count):
    points.append({"id": "01JBENCH%018d" % i, "name": str(i + 1), "type": "waypoint",
                   "coordinate": ring(2 * math.pi * i / count)})
# Each leg follows the ring in as many points as make DRAG_LINE_POINTS in all.
per_leg = max(2, line_points // max(1, count - 1))
for i in range(count - 1):
    a, b = points[i], points[i + 1]
    coordinates = [a["coordinate"]]
    coordinates += [ring(2 * math.pi * (i + k / (per_leg - 1)) / count) for k in range(1, per_leg - 1)]
    coordinates.append(b["coordinate"])
    legs.append({"id": "01JBENCHSEG%015d" % i, "fromWaypointId": a["id"], "toWaypointId": b["id"],
                 "coordinates": coordinates})
route = {"id": "01JBENCHRTE000000000000000", "name": "匯入的長路線", "movementMode": "Direct", "speed": 20,
         "isLooping": False, "isReversed": False, "isReturnToStart": False, "createdAt": 700000000,
         "updatedAt": 700000000, "navigationSegments": legs, "totalDistanceMeters": 0, "isShared": False,
         "waypoints": points}
json.dump([route], open(sys.argv[1], "w"), ensure_ascii=False)
PY

cat >"$tmp/drive.sh" <<'DRIVE'
#!/bin/sh
set -u
. "$HELPER"
# The window grows so its map is about 1280x800; the route is shown and framed.
bench_open_route_window "$WIN_W" "$WIN_H"
sleep 4
kill -0 $pid 2>/dev/null || { echo "the app died"; cat "$TMPDIR_BENCH/out.log"; exit 1; }
# The middle of the map: the window less the panel on the right, below the toolbar, above the status bar.
px=$((X + (WIDTH - PANEL_W) / 2)); py=$((Y + TOP_H + (HEIGHT - TOP_H - BOTTOM_H) / 2))
"$COUNTER" "$win" 600 >"$TMPDIR_BENCH/frames.txt" 2>"$TMPDIR_BENCH/counter.log" &
counter=$!
sleep 0.5
xdotool mousemove --sync "$px" "$py" mousedown 1
sleep 0.3
# Small moves (a few pixels) on a figure of eight around the press point, one every MOVE_MS.
steps=$(awk -v s="$DRAG_SECONDS" -v m="$MOVE_MS" 'BEGIN{printf "%d", s * 1000 / m}')
moves=$(awk -v n="$steps" -v x="$px" -v y="$py" -v m="$MOVE_MS" 'BEGIN{
  for (k = 1; k <= n; k++) { t = 6.283185 * k / n;
    printf "mousemove %d %d sleep %.3f ", x + 160 * sin(2 * t), y + 90 * sin(3 * t), m / 1000 } }')
t0=$(date +%s%3N)
xdotool $moves
t1=$(date +%s%3N)
xdotool mouseup 1
sleep 1
[ -n "$OUT" ] && [ -n "$GRAB" ] && "$GRAB" "$OUT"
kill -TERM $counter 2>/dev/null; wait $counter 2>/dev/null
[ -n "$FRAMES_LOG" ] && { cat "$TMPDIR_BENCH/frames.txt"; echo "drag $t0 $t1"; } >"$FRAMES_LOG"
kill -0 $pid 2>/dev/null || { echo "the app died"; cat "$TMPDIR_BENCH/out.log"; exit 1; }
kill -TERM $pid
wait $pid
# Frames seen while the pointer moved; the intervals are the server's times between consecutive frames.
awk -v t0="$t0" -v t1="$t1" '
  $1 == "frame" && $3 >= t0 && $3 <= t1 {
    if (n > 0 && $2 - last > longest) longest = $2 - last
    last = $2; n++ }
  END {
    secs = (t1 - t0) / 1000
    printf "drag_frames %d\ndrag_seconds %.2f\n", n, secs
    printf "drag_fps %.1f\n", (secs > 0 ? n / secs : 0)
    printf "drag_longest_frame_ms %d\n", longest }' "$TMPDIR_BENCH/frames.txt"
DRIVE
chmod +x "$tmp/drive.sh"
# The window's frame around the map (menu and tool bars above, status bar below, the panel on the right), measured on
# a screenshot of the window under Xvfb.
APP="$app" COUNTER="$counter" GRAB="$grab" OUT="$out" DRAG_SECONDS="$drag_seconds" MOVE_MS="$move_ms" \
  FRAMES_LOG="${DRAG_FRAMES_LOG:-}" \
  TMPDIR_BENCH="$tmp" HELPER="$here/bench/Map/xvfb-window.sh" WIN_W=1583 WIN_H=893 PANEL_W=303 TOP_H=64 BOTTOM_H=29 \
  xvfb-run -a -s "-screen 0 1920x1200x24" "$tmp/drive.sh"
