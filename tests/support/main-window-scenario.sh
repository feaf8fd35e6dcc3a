#!/bin/sh
# The main window on a real X server: a first start shows the guide, which Return steps through and finishes; a
# stored route chosen in the right-hand panel is played from the control menu (Ctrl+R); the log panel and the status
# bar are on screen. Leaves a picture of the screen at OUT.png.
#   main-window-scenario.sh APP SCREEN_GRAB OUT.png
set -u
app="$1"; grab="$2"; out="$3"
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xdotool >/dev/null 2>&1; then
  echo "xvfb-run and xdotool are needed (scripts/install-deps installs them)"; exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
app=$("$(dirname "$0")/offline-app.sh" "$app" "$tmp")
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" HOME="$tmp"
# A private runtime folder: another start of the app in a test running beside this one must not take this start's
# place through the single-instance socket.
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
config="$XDG_CONFIG_HOME/com.kestrand.Orvex"
mkdir -p "$config" "$XDG_DATA_HOME/com.kestrand.Orvex"
# No device tools started; the helper-app listing and every map service on a closed local port; the log panel open.
cat >"$config/defaults.json" <<'JSON'
{"autoDetectSimulators": false, "autoDetectPhysicalDevices": false,
 "map.tiles.standardURL": "http://127.0.0.1:9/{z}/{x}/{y}.png", "map.tiles.satelliteURL": "http://127.0.0.1:9/sat/{z}/{x}/{y}.png",
 "map.tiles.hybridLabelsURL": "http://127.0.0.1:9/labels/{z}/{x}/{y}.png", "map.services.directionsURL": "http://127.0.0.1:9",
 "map.services.geocoderURL": "http://127.0.0.1:9", "map.services.completionURL": "http://127.0.0.1:9",
 "map.services.overpassURL": "http://127.0.0.1:9/api/interpreter",
 "TovrinUpdate.releaseURL": "https://127.0.0.1:9/releases/latest", "debugArea.expanded": true}
JSON
"$(dirname "$0")/riverside-route.sh" "$XDG_DATA_HOME/com.kestrand.Orvex"

# What runs inside the X server: start, wait for the window, drive it, take the picture, quit.
cat >"$tmp/drive.sh" <<'DRIVE'
#!/bin/sh
set -u
# The test runner asks for offscreen rendering; this scenario is about the real X server.
QT_QPA_PLATFORM=xcb "$APP" >"$TMPDIR_SCENARIO/out.log" 2>&1 &
pid=$!
# Both the window and the guide over it are titled "Orvex": wait for the two (or fail after 20 s).
visible() { xdotool search --onlyvisible --name '^Orvex$' 2>/dev/null; }
i=0
while [ "$(visible | wc -l)" -lt 2 ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(visible | wc -l)" -ge 2 ] || { echo "no window with its guide"; cat "$TMPDIR_SCENARIO/out.log"; kill $pid; exit 1; }
# The guide is the smaller of the two.
win=""; guide=""
for w in $(visible); do
  eval $(xdotool getwindowgeometry --shell "$w")
  if [ "$WIDTH" -ge 1000 ]; then win=$w; else guide=$w; fi
done
[ -n "$win" ] && [ -n "$guide" ] || { echo "window or guide not told apart"; kill $pid; exit 1; }
# The guide: Return goes page by page and finishes on the last.
xdotool windowfocus --sync "$guide" 2>/dev/null || true
for n in 1 2 3 4; do xdotool key --clearmodifiers Return; sleep 0.3; done
i=0
while [ "$(visible | wc -l)" -gt 1 ] && [ $i -lt 100 ]; do
  # A slow start (sanitizer builds) may not have taken every key yet: press on while the guide is still there.
  if [ $((i % 20)) -eq 19 ]; then xdotool windowfocus --sync "$guide" 2>/dev/null; xdotool key --clearmodifiers Return; fi
  sleep 0.1; i=$((i + 1))
done
[ "$(visible | wc -l)" -eq 1 ] || { echo "the guide did not close"; kill $pid; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.5
eval $(xdotool getwindowgeometry --shell "$win")
# The panel's route tab (the last of three tab buttons across the 300-wide panel), then its first route.
xdotool mousemove --sync $((X + WIDTH - 50)) $((Y + TAB_Y)) click 1
sleep 0.5
xdotool mousemove --sync $((X + WIDTH - 150)) $((Y + ROW_Y)) click 1
sleep 0.5
xdotool key --clearmodifiers ctrl+r
sleep 3
"$GRAB" "$OUT" || { echo "no picture"; kill $pid; exit 1; }
kill -0 $pid 2>/dev/null || { echo "the app died"; cat "$TMPDIR_SCENARIO/out.log"; exit 1; }
kill -TERM $pid
wait $pid
DRIVE
chmod +x "$tmp/drive.sh"
APP="$app" GRAB="$grab" OUT="$out" TMPDIR_SCENARIO="$tmp" TAB_Y="${TAB_Y:-81}" ROW_Y="${ROW_Y:-150}" \
  xvfb-run -a -n $(($$ % 700 + 210)) -s "-screen 0 1600x1000x24" "$tmp/drive.sh" || exit 1
python3 - "$config/defaults.json" <<'PY' || { echo "the guide was not recorded as done"; exit 1; }
import json, sys
sys.exit(0 if json.load(open(sys.argv[1])).get("hasCompletedOnboarding") is True else 1)
PY
echo "scenario ran; picture at $out"
