#!/bin/sh
# The real binary on a real X server (run under xvfb-run) with an Android phone whose helper app refuses the clear
# (adb reaches it; the CLEAR_LOCATION broadcast exits 1): 中斷 warns in the log and marks the phone in places-left.json,
# and the quit asks about it. At the next start the phone is gone for good: the start tells the mark, 確定 keeps it
# and the quit no longer asks; the start after that puts it down from its alert (已處理，不再提醒), the file goes, and
# the start after that tells nothing. Pictures of the question and the alert go to OUTDIR when one is given.
#   places-left-scenario.sh APP SCREEN_GRAB [OUTDIR]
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

scenario=places-left
. "$here/window-scenario-helpers.sh"
. "$here/android-scenario-helpers.sh"

# One Pixel 7 with the helper app and its permission; locations are taken, the clear is refused.
answer devices_-l.out 'List of devices attached\nR58M1 device usb:1-1 model:Pixel_7\n'
helper_on R58M1
broadcast='-s_R58M1_shell_am_broadcast_-n_com.kestrand.orvex.tovrin%.LocationBroadcastReceiver_-a_com.kestrand.orvex.tovrin'
answer "$broadcast.CLEAR_LOCATION.err" 'Error: Broadcast refused\n'
answer "$broadcast.CLEAR_LOCATION.rc" '1'

# The window is 1280 by 800 at the screen's corner (no window manager). Where things are on it:
android_header="1067 216"          # the Android list's header, which opens the list
android_refresh="1265 216"         # its ↻, which scans for Android phones
row_part="1000 225 280 40"         # the phone's row under it
button="1253 248"                  # the row's 連接 / 中斷 button
map="400 300"                      # a spot on the map: a click there gives the window the keyboard

# 1. Connect, 中斷: the clear is refused, the phone is marked and the quit asks about it.
start
settled row $row_part
tries=0
until [ $tries -ge 10 ]; do
  xdotool mousemove $android_refresh click 1
  wait_for 'grep -qs "devices.-l" "$calls"' 3 && break
  tries=$((tries + 1))
done
[ $tries -lt 10 ] || fail "the Android list was not scanned"
tries=0
until [ $tries -ge 10 ]; do
  xdotool mousemove $android_header click 1
  wait_for "changed row $row_part" 3 && break
  tries=$((tries + 1))
done
[ $tries -lt 10 ] || fail "the Android list did not open"
settled row $row_part
xdotool mousemove $button click 1
wait_for 'grep -q "am.start" "$calls"' 30 || fail "the phone was not connected"
wait_for 'logged "已連接 Pixel 7" >/dev/null' 30 || fail "the connect was not told"
settled row $row_part
xdotool mousemove $button click 1
wait_for 'grep -q "R58M1" "$marks" 2>/dev/null' 30 || fail "the refused clear left no mark in places-left.json"
wait_for 'logged "已中斷 Pixel 7，但 Android 裝置可能仍停在模擬位置" >/dev/null' 30 ||
  fail "the disconnect was told as a plain success"
xdotool mousemove $map click 1
xdotool key ctrl+q
wait_for '[ "$(count)" -ge 2 ]' 30 || fail "the quit did not ask about the phone"
picture places-left-quit.png
terminate
printed | grep -q "「Pixel 7」可能仍停在模擬位置" || fail "the signal's end line did not name the phone"

# 2. The phone is gone for good: the start tells the mark; 確定 keeps it, and the quit asks nothing.
answer devices_-l.out 'List of devices attached\n'
start
wait_for '[ "$(count)" -ge 2 ]' 30 || fail "the start did not tell the mark"
picture places-left-start.png
xdotool key Return
wait_for '[ "$(count)" -eq 1 ]' 30 || fail "確定 did not close the alert"
xdotool mousemove $map click 1
xdotool key ctrl+q
wait_for '! alive || [ "$(count)" -ge 2 ]' 30
alive && fail "the quit asked about a phone this run never listed"
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "Ctrl+Q ended with status $status"
[ -f "$marks" ] || fail "確定 put the mark down"

# 3. Put down from the alert: the file goes, and the log says so.
start
wait_for '[ "$(count)" -ge 2 ]' 30 || fail "the start did not tell the mark again"
xdotool key Tab space
wait_for '[ ! -e "$marks" ]' 30 || fail "已處理，不再提醒 left places-left.json"
wait_for 'logged "已移除 Pixel 7 可能仍停在模擬位置的提醒" >/dev/null' 30 || fail "the mark's removal was not told"
terminate

# 4. Nothing is told any more: the alert comes right after the window, before the map asks for its tiles, and the
# window stands alone once it is drawn.
start
settled whole 0 0 1280 800
[ "$(count)" -eq 1 ] || fail "a mark put down was told again"
terminate
echo "places left: marked, asked, told, kept, put down"
