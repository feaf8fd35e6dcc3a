#!/bin/sh
# The real binary on a real X server (run under xvfb-run) with Android devices behind the fake adb, whose helper app
# keeps a simulated place until it is told to clear:
#  1. a Pixel connected and teleported, Ctrl+Q: one clear goes out, nothing is asked, nothing is marked;
#  2. the same with the helper refusing the clear: nothing is asked, the phone is marked in places-left.json and named
#     in the end line, and the next start tells it;
#  3. that marked phone connected, its clear slow: the clear goes out and the mark goes only once it lands;
#  4. a route playing to the Pixel and an emulator, SIGTERM: both are cleared before the process ends, and nothing is
#     marked or named.
# Pictures go to OUTDIR when one is given.
#   android-end-of-run-scenario.sh APP SCREEN_GRAB [OUTDIR]
# Every step waits for what it needs on screen or on disk, never for a fixed time, so a busy machine only makes it
# slower; a wait gives up after seconds, not tenths.
set -u
app="$1"; grab="$2"; outdir="${3:-}"
command -v xdotool >/dev/null 2>&1 || { echo "xdotool is needed (scripts/install-deps installs it)"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
app=$("$here/offline-app.sh" "$app" "$tmp")
export QT_QPA_PLATFORM=xcb BROWSER=true
[ -n "$outdir" ] && mkdir -p "$outdir"

scenario=android-end-of-run
. "$here/window-scenario-helpers.sh"
. "$here/android-scenario-helpers.sh"
"$here/riverside-route.sh" "$data"

# A Pixel 7 with the helper app and its permission; locations are taken.
clear_key() { echo "-s_$1_shell_am_broadcast_-n_com.kestrand.orvex.tovrin%.LocationBroadcastReceiver_-a_com.kestrand.orvex.tovrin.CLEAR_LOCATION"; }
# How the helper on SERIAL answers the clear: taken, refused, or taken after a while.
clear_answer() {
  rm -f "$answers/$(clear_key "$1")".*
  case "$2" in
    taken) answer "$(clear_key "$1").out" 'Broadcast completed: result=0\n' ;;
    refused) answer "$(clear_key "$1").err" 'Error: Broadcast refused\n'; answer "$(clear_key "$1").rc" '1' ;;
    slow) answer "$(clear_key "$1").out" 'Broadcast completed: result=0\n'; answer "$(clear_key "$1").sleep" '4' ;;
  esac
}
answer devices_-l.out 'List of devices attached\nR58M1 device usb:1-1 model:Pixel_7\n'
helper_on R58M1
clear_answer R58M1 taken
# How many adb calls so far match PATTERN: 0 before the first.
called() { n=$(grep -c "$1" "$calls" 2>/dev/null); echo "${n:-0}"; }
clears() { called "$1.*CLEAR_LOCATION"; }
places() { called "$1.*SET_LOCATION"; }

# The window is 1280 by 800 at the screen's corner (no window manager). Where things are on it:
android_header="1067 216"          # the Android list's header, which opens the list
android_refresh="1265 216"         # its ↻, which scans for Android phones
row_part="1000 225 280 40"         # the phone's row under it
simulators_refresh="1265 143"      # the simulator list's ↻, which scans for emulators too
simulators_header="1067 143"       # its header, which opens the list
routes_tab="1211 82"               # the panel's 路線 tab
route_row="1043 167"               # its one route, 河濱夜跑
# With the simulator list open, an emulator's row above the Android list:
emulator_button="1253 338"         # the emulator's 連接
pixel_below_button="1253 447"      # the phone's 連接, moved down
button="1253 248"                  # the row's 連接 / 中斷 button
map="400 300"                      # a spot on the map: a click there gives the window the keyboard
# Scans for Android devices and opens their list, which later starts keep open.
open_android_list() {
  settled row $row_part
  scanned=$(called "devices.-l")
  tries=0
  until [ $tries -ge 10 ]; do
    xdotool mousemove $android_refresh click 1
    wait_for '[ "$(called "devices.-l")" -gt "$scanned" ]' 3 && break
    tries=$((tries + 1))
  done
  [ $tries -lt 10 ] || fail "the Android list was not scanned"
  [ -n "${list_open:-}" ] && { settled row $row_part; return; }
  list_open=1
  tries=0
  until [ $tries -ge 10 ]; do
    xdotool mousemove $android_header click 1
    wait_for "changed row $row_part" 3 && break
    tries=$((tries + 1))
  done
  [ $tries -lt 10 ] || fail "the Android list did not open"
  settled row $row_part
}
connect_pixel() {
  connected=$(logged "已連接 Pixel 7" | wc -l)
  xdotool mousemove $button click 1
  wait_for '[ "$(logged "已連接 Pixel 7" | wc -l)" -gt "$connected" ]' 30 || fail "the phone was not connected"
}
# 瞬移到此點 from the map's menu, taken by the phone.
teleport() {
  taken=$(places R58M1)
  xdotool mousemove $map click 3
  wait_for '[ "$(count)" -ge 2 ]' 10 || fail "the map's menu did not open"
  xdotool key Down Down Return
  wait_for '[ "$(places R58M1)" -gt "$taken" ]' 30 || fail "the teleport did not reach the phone"
}
# Ctrl+Q ends the run without asking anything.
quit_unasked() {
  xdotool mousemove $map click 1
  xdotool key ctrl+q
  wait_for '! alive || [ "$(count)" -ge 2 ]' 30
  if alive; then picture "$1-asked.png"; fail "$1: the quit asked"; fi
  wait "$pid"; status=$?; pid=""
  [ "$status" -eq 0 ] || fail "$1: Ctrl+Q ended with status $status"
}

# 1. Connected and teleported, Ctrl+Q: one clear, nothing asked, nothing marked.
start
open_android_list
connect_pixel
teleport
quit_unasked "a clear taken"
[ "$(clears R58M1)" -eq 1 ] || fail "the quit sent $(clears R58M1) clears, not one"
[ ! -e "$marks" ] || fail "a clear that landed left a mark"
printed | grep -q "可能仍停在模擬位置" && fail "the end line named a phone the quit cleared"

# 2. The same with the clear refused: nothing asked, marked, named in the end line and told at the next start.
clear_answer R58M1 refused
start
open_android_list
connect_pixel
teleport
quit_unasked "a clear refused"
[ "$(clears R58M1)" -eq 2 ] || fail "the quit with the clear refused sent no clear"
grep -q "R58M1" "$marks" 2>/dev/null || fail "the refused clear left no mark in places-left.json"
printed | grep -q "「Pixel 7」可能仍停在模擬位置" || fail "the end line did not name the phone"

# 3. The next start tells the mark; the phone connected as advised, its clear slow: the mark goes once it lands.
clear_answer R58M1 slow
start
wait_for '[ "$(count)" -ge 2 ]' 30 || fail "the start did not tell the mark"
picture android-end-of-run-start.png
xdotool key Return
wait_for '[ "$(count)" -eq 1 ]' 30 || fail "確定 did not close the alert"
open_android_list
connect_pixel
wait_for '[ "$(clears R58M1)" -eq 3 ]' 30 || fail "the marked phone's connect sent no clear"
grep -q "R58M1" "$marks" 2>/dev/null || fail "the mark went before the clear landed"
wait_for '[ ! -e "$marks" ]' 30 || fail "the clear landed and the mark stayed"
wait_for 'logged "已清除 Pixel 7 先前留下的模擬位置" >/dev/null' 30 || fail "the clear's landing was not told"
quit_unasked "a phone cleared at its connect"
[ "$(clears R58M1)" -eq 3 ] || fail "the quit cleared a phone that held no place"

# 4. A route playing to the Pixel and an emulator, SIGTERM: both are cleared, nothing is marked or named.
answer devices_-l.out 'List of devices attached\nR58M1 device usb:1-1 model:Pixel_7\nemulator-5554 device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 transport_id:2\n'
helper_on emulator-5554
answer -s_emulator-5554_shell_getprop_ro.boot.qemu.avd_name.out 'Pixel_8_API_34\n'
clear_answer emulator-5554 taken
clear_answer R58M1 taken
start
open_android_list
xdotool mousemove $simulators_refresh click 1
wait_for '[ "$(called "emulator-5554.*avd_name")" -ge 1 ]' 30 || fail "the emulators were not scanned"
settled whole 0 0 1280 800
xdotool mousemove $simulators_header click 1
wait_for "changed whole 0 0 1280 800" 10 || fail "the simulator list did not open"
settled whole 0 0 1280 800
xdotool mousemove $emulator_button click 1
wait_for '[ "$(called "emulator-5554.*am.start")" -ge 1 ]' 30 || fail "the emulator was not connected"
settled whole 0 0 1280 800
xdotool mousemove $pixel_below_button click 1
wait_for '[ "$(called "R58M1.*am.start")" -ge 4 ]' 30 || fail "the phone was not connected beside the emulator"
wait_for '[ "$(logged "已連接 " | grep -c "Pixel_8_API_34\|Pixel 7")" -ge 3 ]' 30 || fail "the connects were not told"
xdotool mousemove $routes_tab click 1
sleep 1
xdotool mousemove $route_row click 1
sleep 1
xdotool key ctrl+r
wait_for '[ "$(places emulator-5554)" -ge 2 ] && [ "$(places R58M1)" -ge 2 ]' 30 || fail "the route did not play to both"
picture android-end-of-run-playing.png
before_pixel=$(clears R58M1)
terminate
[ "$(clears emulator-5554)" -eq 1 ] || fail "SIGTERM cleared the emulator $(clears emulator-5554) times"
[ "$(clears R58M1)" -eq $((before_pixel + 1)) ] || fail "SIGTERM did not clear the Pixel once"
[ ! -e "$marks" ] || fail "clears that landed left a mark"
printed | grep -q "可能仍停在模擬位置" && fail "the end line named a device SIGTERM cleared"

echo "android end of run: cleared at the quit, marked when refused, told, cleared at the connect and at a signal"
