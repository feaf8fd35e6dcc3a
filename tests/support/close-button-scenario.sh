#!/bin/sh
# The real binary on a real X server (run under xvfb-run), its window closed the way a title bar's close button does
# (WM_DELETE_WINDOW, not a kill): with an unsaved change in a saved route's editor it asks; Escape (取消) keeps the
# editor and the file as they were, Return (儲存) stores the change and ends with status 0. Then with the data folder
# gone after the editor's save failed: the close asks again, and SIGTERM ends the app naming the unwritten file on
# stderr. Pictures of the two questions go to OUTDIR when a grabber is given.
#   close-button-scenario.sh APP WM_CLOSE [SCREEN_GRAB OUTDIR]
# Run by hand under xvfb-run (not yet in ctest: about one run in three a close request goes unanswered on a busy
# machine, and whether the X server or the app drops it is not settled).
set -u
app="$1"; wmclose="$2"; grab="${3:-}"; outdir="${4:-}"
command -v xdotool >/dev/null 2>&1 || { echo "xdotool is needed (scripts/install-deps installs it)"; exit 1; }
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
app=$("$(dirname "$0")/offline-app.sh" "$app" "$tmp")
export QT_QPA_PLATFORM=xcb BROWSER=true
[ -n "$outdir" ] && mkdir -p "$outdir"

fail() { echo "FAIL: $*"; echo "--- app output:"; cat "$tmp/out.log" 2>/dev/null; exit 1; }
visible() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null; }
wait_for() { # CONDITION within $2 tenths of a second
  i=0
  until eval "$1" || [ $i -ge "$2" ]; do sleep 0.1; i=$((i + 1)); done
  eval "$1"
}
picture() { [ -n "$grab" ] && [ -n "$outdir" ] && "$grab" "$outdir/$1"; }
return_to_start() { grep -o '"isReturnToStart":[a-z]*' "$data/routes.json"; }

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/com.kestrand.Orvex"; chmod 700 "$XDG_RUNTIME_DIR"
data="$XDG_DATA_HOME/com.kestrand.Orvex"
"$(dirname "$0")/offline-defaults.sh" "$XDG_CONFIG_HOME" ', "hasCompletedOnboarding": true'
cat >"$data/routes.json" <<'JSON'
[{"id": "01JAAAAAAAAAAAAAAAAAAAAAAA", "name": "河濱夜跑", "movementMode": "Car", "speed": 60,
  "isLooping": false, "isReversed": false, "isReturnToStart": false, "createdAt": 700000000, "updatedAt": 700000000,
  "navigationSegments": [{"id": "01JAAAAAAAAAAAAAAAAAAAAAS1", "fromWaypointId": "01JAAAAAAAAAAAAAAAAAAAAAA1",
    "toWaypointId": "01JAAAAAAAAAAAAAAAAAAAAAA2", "coordinates": [
      {"latitude": 25.0478, "longitude": 121.5170}, {"latitude": 25.0600, "longitude": 121.5300}]}],
  "totalDistanceMeters": 0, "isShared": false,
  "waypoints": [
    {"id": "01JAAAAAAAAAAAAAAAAAAAAAA1", "name": "起點", "type": "waypoint",
     "coordinate": {"latitude": 25.0478, "longitude": 121.5170}},
    {"id": "01JAAAAAAAAAAAAAAAAAAAAAA2", "name": "終點", "type": "waypoint",
     "coordinate": {"latitude": 25.0600, "longitude": 121.5300}}]}]
JSON

# Starts the app, opens the stored route's editor from its row and ticks 返回起點 (an unsaved change). The window is
# 1280 by 800 at the screen's corner (no window manager): the routes tab, the row's edit button on hover, the box.
start_and_edit() {
  "$app" >>"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for '[ -n "$(visible)" ]' 200 || fail "no window"
  win=$(visible | head -1)
  # Clicks on a window still laying itself out go nowhere: time for the first frames, generous on a busy machine.
  sleep 4
  xdotool mousemove 1209 81 click 1; sleep 2
  xdotool mousemove 1094 167; sleep 1
  xdotool mousemove 1244 159 click 1; sleep 3
  xdotool mousemove 794 147 click 1; sleep 1.5
}
# Sends the close button's request and waits for the question (a second window) while the app stays up.
close_and_expect_question() {
  "$wmclose" "$win" || fail "$1: the close request was not sent"
  wait_for '[ "$(visible | wc -l)" -ge 2 ] || ! kill -0 "$pid" 2>/dev/null' 50
  kill -0 "$pid" 2>/dev/null || fail "$1: the app ended at the close button without asking (or the edit was missed)"
  [ "$(visible | wc -l)" -ge 2 ] || fail "$1: the close button did not ask"
  for w in $(visible); do [ "$w" != "$win" ] && box=$w; done
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  sleep 0.3
}

start_and_edit
close_and_expect_question "unsaved edit"
picture close-button-unsaved-edit.png
xdotool key --clearmodifiers Escape
wait_for '[ "$(visible | wc -l)" -eq 1 ]' 30 || fail "取消 left the question up"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "取消 ended the app"
[ "$(return_to_start)" = '"isReturnToStart":false' ] || fail "取消 wrote the edit"
close_and_expect_question "unsaved edit, second close"
xdotool key --clearmodifiers Return
wait_for '! kill -0 "$pid" 2>/dev/null' 100 || fail "儲存 did not end the app"
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "exit status $status after 儲存"
[ "$(return_to_start)" = '"isReturnToStart":true' ] || fail "儲存 did not store the edit"
echo "close button with an unsaved edit: asked; 取消 kept it unsaved, 儲存 stored it"

# The edit undone in the file for the second run: the stored route goes back to its start no more.
sed -i 's/"isReturnToStart":true/"isReturnToStart":false/' "$data/routes.json"
start_and_edit
mv "$data" "$XDG_DATA_HOME/unmounted"
xdotool mousemove 890 194 click 1   # the editor's finish button: its save fails and says so
wait_for '[ "$(visible | wc -l)" -ge 2 ]' 50 || fail "the failed save was not told"
for w in $(visible); do [ "$w" != "$win" ] && alert=$w; done
xdotool windowfocus --sync "$alert" 2>/dev/null || true
xdotool key --clearmodifiers Return
wait_for '[ "$(visible | wc -l)" -eq 1 ]' 30 || fail "the save's alert stayed up"
close_and_expect_question "failed save"
picture close-button-unwritten-changes.png
xdotool key --clearmodifiers Escape
sleep 1
kill -0 "$pid" 2>/dev/null || fail "取消 at the failed-save question ended the app"
kill -TERM "$pid"
wait_for '! kill -0 "$pid" 2>/dev/null' 100 || fail "SIGTERM did not end the app"
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
grep -q "結束時有變更未保留：routes.json 未能寫入" "$tmp/out.log" || fail "SIGTERM did not name the unwritten file"
echo "close button after a failed save: asked; SIGTERM ended the app naming routes.json"

# Behind a sheet (the sign-in sheet over the window), the close button is not dropped: it asks as Ctrl+Q from that
# sheet would. A signal then asks nothing and names the edit it ended.
mv "$XDG_DATA_HOME/unmounted" "$data"
start_and_edit
xdotool mousemove 17 41 click 1
wait_for '[ "$(visible | wc -l)" -ge 2 ]' 50 || fail "the sign-in sheet did not open"
"$wmclose" "$win" || fail "behind a sheet: the close request was not sent"
wait_for '[ "$(visible | wc -l)" -ge 3 ]' 50 || fail "behind a sheet: the close button did not ask"
picture close-button-behind-sheet.png
kill -TERM "$pid"
wait_for '! kill -0 "$pid" 2>/dev/null' 100 || fail "SIGTERM with a question up did not end the app"
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM behind a sheet"
grep -q "結束時有變更未保留：路線「河濱夜跑」尚未儲存的編輯" "$tmp/out.log" || fail "SIGTERM did not name the unsaved edit"
[ "$(return_to_start)" = '"isReturnToStart":false' ] || fail "SIGTERM stored an edit nobody saved"
echo "close button behind a sheet: asked; SIGTERM with the question up ended the app naming the edit"
