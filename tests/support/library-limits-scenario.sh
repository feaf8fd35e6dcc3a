#!/bin/sh
# The real binary on a real X server (run under xvfb-run), where what the user must act on crosses the process:
#  1. a damaged routes.json and a damaged defaults.json at the start: each is said in the window (which file, where
#     the copy is), not only in the log panel; so is a routes.json the disk will not let the app read, left as it is;
#  2. a library just below what a start reads and a GPX file whose route would pass it: the import is refused with a
#     message, the file stays as it was, and the next start reads it whole (nothing set aside);
#  3. a GPX export whose file the disk sits on: Ctrl+Q and the close button ask, and a signal names the stopped
#     export and leaves no part of the file in the chosen folder;
#  4. an import the disk refused (routes.json unreadable, or the disk full) is taken out again: Ctrl+Q and the close
#     button ask nothing about unwritten changes, and a signal while it lands names it once in the end line.
# Pictures of what the window says go to OUTDIR when one is given.
#   library-limits-scenario.sh APP WM_CLOSE SCREEN_GRAB FAULTY_DISK [OUTDIR]
# Every step waits for what it needs on screen or on disk, never for a fixed time, so a busy machine only makes it
# slower; a wait gives up after seconds, not tenths.
set -u
app="$1"; wmclose="$2"; grab="$3"; faulty="$4"; outdir="${5:-}"
command -v xdotool >/dev/null 2>&1 || { echo "xdotool is needed (scripts/install-deps installs it)"; exit 1; }
here=$(dirname "$0")
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
app=$("$here/offline-app.sh" "$app" "$tmp")
export QT_QPA_PLATFORM=xcb BROWSER=true
[ -n "$outdir" ] && mkdir -p "$outdir"

scenario=library-limits
. "$here/window-scenario-helpers.sh"
# A window of the app whose title holds TEXT.
titled() { for w in $(windows); do xdotool getwindowname "$w" 2>/dev/null | grep -qF "$1" && echo "$w"; done | head -1; }

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"; chmod 700 "$XDG_RUNTIME_DIR"
data="$XDG_DATA_HOME/com.kestrand.Orvex"
settings() {
  "$here/offline-defaults.sh" "$XDG_CONFIG_HOME" ', "hasCompletedOnboarding": true, "LocationStorage.didMigrateToULID": true'
}

# Starts the app (with the environment given, if any) and waits for its main window.
start() {
  touch "$tmp/out.log"
  first_line=$(wc -l <"$tmp/out.log")
  env "$@" "$app" >>"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for '[ "$(count)" -ge 1 ] || ! alive' 60 && alive || fail "no window"
  win=$(windows | head -1)
}
stop_by_signal() {
  kill -TERM "$pid"
  wait_for '! alive' 60 || fail "SIGTERM did not end the app"
  wait "$pid"; status=$?; pid=""
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
}

# The window is 1280 by 800 at the screen's corner (no window manager). Where things are on it:
tab="1209 81"                 # the side panel's 路線 tab
row_part="985 140 285 50"     # the first route's row in the list under it
row="1094 167"
second_row_part="985 195 285 50"  # the second route's row
export_button="1204 159"      # the row's 匯出 GPX button, shown while the pointer is on the row
export_part="1190 148 28 22"
import_button="1240 752"      # the 匯入 button in the route list's footer
away="1500 950"

# Opens the routes tab once the window has drawn its side panel.
open_routes_tab() {
  wait_for 'printed | grep -q "地圖圖磚無法載入"' 60 || fail "the map was never drawn"
  settled devices $row_part
  tries=0
  until [ $tries -ge 10 ]; do
    xdotool mousemove $tab click 1
    wait_for "changed devices $row_part" 3 && break
    tries=$((tries + 1))
  done
  [ $tries -lt 10 ] || fail "the routes tab did not open"
}
# Answers the file dialog in front with PATH; done once the dialog has gone, or once the window TITLE (an answer of
# the app that may come up at once) is there.
choose_file() {
  wait_for '[ "$(count)" -ge 2 ]' 20 || fail "no file dialog"
  dialog=$(for w in $(windows); do [ "$w" != "$win" ] && echo "$w"; done | tail -1)
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$1"
  xdotool key --clearmodifiers Return
  answer_title="${2:-}"
  wait_for '[ "$(count)" -eq 1 ] || { [ -n "$answer_title" ] && [ -n "$(titled "$answer_title")" ]; }' 20 \
    || fail "the file dialog stayed up"
}

# ---- 1. Damaged files at the start are said in the window ----
settings
mkdir -p "$data"; chmod 700 "$data"
printf '[{"name":"\000\\\\"}]' >"$data/routes.json"
printf '{"hasCompletedOnboarding": tr' >"$XDG_CONFIG_HOME/com.kestrand.Orvex/defaults.json"
start
wait_for '[ -n "$(titled "routes.json 無法使用")" ] && [ -n "$(titled "defaults.json 無法使用")" ]' 60 \
  || fail "a set-aside file was not said in the window"
picture library-limits-damaged-files.png
ls "$data"/routes.json.corrupt-* >/dev/null 2>&1 || fail "routes.json was not set aside"
ls "$XDG_CONFIG_HOME"/com.kestrand.Orvex/defaults.json.corrupt-* >/dev/null 2>&1 || fail "defaults.json was not set aside"
stop_by_signal
echo "damaged routes.json and defaults.json: each said in the window, both set aside"
# A route file the disk will not open (no permission) stays at its name and is said in the window too.
rm -rf "$data" "$XDG_CONFIG_HOME"
settings
"$here/riverside-route.sh" "$data"
riverside_sum=$(md5sum <"$data/routes.json")
start LD_PRELOAD="$faulty" FAULTY_DISK_NAME=routes.json FAULTY_DISK_OPEN_ERRNO=13 \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:verify_asan_link_order=0"
wait_for '[ -n "$(titled "routes.json 無法讀取")" ]' 60 || fail "an unreadable routes.json was not said in the window"
picture library-limits-unreadable-file.png
stop_by_signal
[ "$(md5sum <"$data/routes.json")" = "$riverside_sum" ] || fail "the unreadable routes.json was changed"
echo "an unreadable routes.json: said in the window, left as it was"

# ---- 2. A library just below what a start reads refuses an import that would pass it ----
rm -rf "$data" "$XDG_CONFIG_HOME"
settings
"$here/riverside-route.sh" "$data"
# The riverside route and a recorded drive whose road fills the file to 6 MB below 1 GiB.
python3 - "$data/routes.json" <<'PY'
import sys
path = sys.argv[1]
with open(path, "rb") as f:
    riverside = f.read().strip()[1:-1].strip()
limit = 1 << 30
point = b'{"latitude":25.050000000000001,"longitude":121.52000000000001}'
head = (b'{"id":"01JBBBBBBBBBBBBBBBBBBBBBBB","name":"\xe9\x95\xb7\xe7\xa8\x8b\xe7\xb4\x80\xe9\x8c\x84","movementMode":"Car",'
        b'"speed":60,"isLooping":false,"isReversed":false,"isReturnToStart":false,"createdAt":700000000,'
        b'"updatedAt":700000000,"totalDistanceMeters":0,"isShared":false,"waypoints":['
        b'{"id":"01JBBBBBBBBBBBBBBBBBBBBBB1","name":"a","type":"waypoint","coordinate":{"latitude":25.05,"longitude":121.52}},'
        b'{"id":"01JBBBBBBBBBBBBBBBBBBBBBB2","name":"b","type":"waypoint","coordinate":{"latitude":25.05,"longitude":121.52}}],'
        b'"navigationSegments":[{"id":"01JBBBBBBBBBBBBBBBBBBBBBS1","fromWaypointId":"01JBBBBBBBBBBBBBBBBBBBBBB1",'
        b'"toWaypointId":"01JBBBBBBBBBBBBBBBBBBBBBB2","coordinates":[')
tail = b']}]}'
fixed = 1 + len(riverside) + 1 + len(head) + len(tail) + 1
count = (limit - 6 * 1024 * 1024 - fixed + 1) // (len(point) + 1)
with open(path, "wb") as f:
    f.write(b"[" + riverside + b"," + head)
    block = b",".join([point] * 100000)
    written = 0
    while written < count:
        n = min(100000, count - written)
        if written:
            f.write(b",")
        f.write(block if n == 100000 else b",".join([point] * n))
        written += n
    f.write(tail + b"]")
PY
library_sum=$(md5sum <"$data/routes.json")
# A GPX of 40,000 route points: some 15 MB once stored with its legs.
python3 - "$HOME/drive.gpx" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write('<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><rte><name>drive</name>')
    for i in range(40000):
        f.write('<rtept lat="%.6f" lon="%.6f"/>' % (25.0 + i * 1e-5, 121.5 + i * 1e-5))
    f.write('</rte></gpx>')
PY
start
open_routes_tab
xdotool mousemove $import_button click 1
choose_file "$HOME/drive.gpx"
wait_for '[ -n "$(titled "無法匯入 drive.gpx")" ]' 120 || fail "the import that would pass the limit was not refused in the window"
picture library-limits-import-refused.png
wait_for 'cat "$data"/logs/Orvex-*.log 2>/dev/null | grep -q "未匯入路線 「drive」：加入後 routes.json 會有"' 20 \
  || fail "the refusal was not logged"
xdotool windowfocus --sync "$(titled "無法匯入 drive.gpx")" 2>/dev/null || true
xdotool key --clearmodifiers Return
wait_for '[ "$(count)" -eq 1 ]' 20 || fail "the refusal stayed up"
# Both stored routes as the list shows them, to know them again at the next start.
settled listed $second_row_part
stop_by_signal
[ "$(md5sum <"$data/routes.json")" = "$library_sum" ] || fail "routes.json changed"
# The next start reads it whole: both routes are listed, nothing is set aside, and the end writes nothing over it.
start
open_routes_tab
wait_for '! changed listed $second_row_part' 300 || fail "the next start did not list the stored routes"
picture library-limits-next-start.png
stop_by_signal
ls "$data"/routes.json.corrupt-* >/dev/null 2>&1 && fail "the next start set the library aside"
[ "$(md5sum <"$data/routes.json")" = "$library_sum" ] || fail "routes.json changed at the next start"
printed | grep -q "routes.json" && fail "the next start said something of routes.json: $(printed | grep routes.json)"
echo "a library 6 MB below the limit: the import refused and said so, the next start read it whole"

# ---- 3. A quit during an export asks, a signal names it, and no part of the file is left ----
rm -rf "$data"
"$here/riverside-route.sh" "$data"
mkdir -p "$HOME/out"
for way in ctrl-q close-button; do
  start LD_PRELOAD="$faulty" FAULTY_DISK_NAME=drive.gpx FAULTY_DISK_FSYNC_SLEEP=120 \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:verify_asan_link_order=0"
  open_routes_tab
  settled row $export_part
  xdotool mousemove $row
  wait_for "changed row $export_part" 20 || fail "the route's row showed no buttons"
  xdotool mousemove $export_button click 1
  choose_file "$HOME/out/drive.gpx"
  # The export's file sits whole in its hidden temporary file: the disk has not finished it.
  wait_for 'ls -A "$HOME/out" | grep -q "^\.drive\.gpx\.tmp-"' 60 || fail "the export did not start writing"
  xdotool mousemove $away
  if [ "$way" = ctrl-q ]; then
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+q
  else
    "$wmclose" "$win" || fail "the close request was not sent"
  fi
  # The question (a second window; its words are in the picture).
  wait_for '[ "$(count)" -ge 2 ] || ! alive' 30
  alive || fail "$way ended the app during the export without asking"
  [ "$(count)" -ge 2 ] || fail "$way did not ask about the export"
  picture "library-limits-export-$way.png"
  stop_by_signal
  printed | grep -q "「drive.gpx」的 GPX 匯出已中止" || fail "the signal's end line did not name the export"
  [ -z "$(ls -A "$HOME/out")" ] || fail "the stopped export left $(ls -A "$HOME/out")"
  echo "$way during an export: asked; SIGTERM named it and left nothing in the folder"
done

# ---- 4. An import the disk refused leaves nothing unwritten: the quit asks nothing, a signal names it once ----
rm -rf "$data" "$XDG_CONFIG_HOME"
settings
"$here/riverside-route.sh" "$data"
python3 - "$HOME/levee.gpx" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write('<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><rte><name>levee</name>'
            '<rtept lat="25.0600" lon="121.5100"/><rtept lat="25.0700" lon="121.5200"/></rte></gpx>')
PY
riverside_sum=$(md5sum <"$data/routes.json")
# A routes.json the disk will not open: the import cannot be stored and is taken out again, so the list is what the
# file holds and there is nothing to ask about.
for way in ctrl-q close-button; do
  start LD_PRELOAD="$faulty" FAULTY_DISK_NAME=routes.json FAULTY_DISK_OPEN_ERRNO=13 \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:verify_asan_link_order=0"
  wait_for '[ -n "$(titled "routes.json 無法讀取")" ]' 60 || fail "an unreadable routes.json was not said in the window"
  xdotool windowfocus --sync "$(titled "routes.json 無法讀取")" 2>/dev/null || true
  xdotool key --clearmodifiers Return
  wait_for '[ "$(count)" -eq 1 ]' 20 || fail "the notice stayed up"
  open_routes_tab
  xdotool mousemove $import_button click 1
  choose_file "$HOME/levee.gpx" "無法匯入 levee.gpx"
  wait_for '[ -n "$(titled "無法匯入 levee.gpx")" ]' 60 || fail "the refused import was not said in the window"
  [ "$way" = ctrl-q ] && picture library-limits-import-refused-unreadable.png
  xdotool windowfocus --sync "$(titled "無法匯入 levee.gpx")" 2>/dev/null || true
  xdotool key --clearmodifiers Return
  wait_for '[ "$(count)" -eq 1 ]' 20 || fail "the refusal stayed up"
  if [ "$way" = ctrl-q ]; then
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+q
  else
    "$wmclose" "$win" || fail "the close request was not sent"
  fi
  if ! wait_for '! alive' 30; then
    picture "library-limits-refused-import-$way-question.png"
    fail "$way did not end the app after a refused import (a question?)"
  fi
  wait "$pid"; status=$?; pid=""
  [ "$status" -eq 0 ] || fail "exit status $status after $way"
  printed | grep -q "結束時有變更未保留" && fail "the end line named unwritten changes: $(printed | grep 結束時)"
  [ "$(md5sum <"$data/routes.json")" = "$riverside_sum" ] || fail "the unreadable routes.json was changed"
  echo "$way after an import refused on an unreadable routes.json: no question, nothing named at the end"
done
# A library read in the background and slow to read, on a full disk: the import waits for it, SIGTERM lands it, the
# write is refused; the end line names the import once and not routes.json as if more were lost. (Read longer than the
# quit holds for an import, the import is named as stopped instead; read before the import, it is refused in the
# window and the end line has nothing to name: neither may name routes.json.)
python3 - "$data/routes.json" <<'PY'
import sys
path = sys.argv[1]
with open(path, "rb") as f:
    riverside = f.read().strip()[1:-1].strip()
point = b'{"latitude":25.050000000000001,"longitude":121.52000000000001}'
head = (b'{"id":"01JBBBBBBBBBBBBBBBBBBBBBBB","name":"drive","movementMode":"Car",'
        b'"speed":60,"isLooping":false,"isReversed":false,"isReturnToStart":false,"createdAt":700000000,'
        b'"updatedAt":700000000,"totalDistanceMeters":0,"isShared":false,"waypoints":['
        b'{"id":"01JBBBBBBBBBBBBBBBBBBBBBB1","name":"a","type":"waypoint","coordinate":{"latitude":25.05,"longitude":121.52}},'
        b'{"id":"01JBBBBBBBBBBBBBBBBBBBBBB2","name":"b","type":"waypoint","coordinate":{"latitude":25.05,"longitude":121.52}}],'
        b'"navigationSegments":[{"id":"01JBBBBBBBBBBBBBBBBBBBBBS1","fromWaypointId":"01JBBBBBBBBBBBBBBBBBBBBBB1",'
        b'"toWaypointId":"01JBBBBBBBBBBBBBBBBBBBBBB2","coordinates":[')
with open(path, "wb") as f:
    f.write(b"[" + riverside + b"," + head + b",".join([point] * 20000) + b"]}]}]")
PY
library_sum=$(md5sum <"$data/routes.json")
start LD_PRELOAD="$faulty" FAULTY_DISK_NAME=routes.json FAULTY_DISK_WRITE_ERRNO=28 FAULTY_DISK_READ_SLEEP=8 \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:verify_asan_link_order=0"
open_routes_tab
xdotool mousemove $import_button click 1
choose_file "$HOME/levee.gpx"
stop_by_signal
end_line=$(printed | grep "結束時有變更未保留" | head -1)
[ "$(printf '%s' "$end_line" | grep -o "levee.gpx" | wc -l)" -le 1 ] || fail "the end line named the import twice: $end_line"
printf '%s' "$end_line" | grep -q "routes.json 未能寫入" && fail "the end line named routes.json again: $end_line"
[ "$(md5sum <"$data/routes.json")" = "$library_sum" ] || fail "routes.json changed"
echo "SIGTERM while an import waited for a slow library on a full disk: $end_line"
