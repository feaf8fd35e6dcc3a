#!/bin/sh
# The real binary on a real X server (run under xvfb-run), its window closed the way a title bar's close button does
# (WM_DELETE_WINDOW, not a kill): with an unsaved change in a saved route's editor it asks; Escape (取消) keeps the
# editor and the file as they were, Return (儲存) stores the change and ends with status 0. Then with the data folder
# made unwritable after the editor's save failed: the close asks again, and SIGTERM ends the app naming the unwritten
# file on stderr. Then behind the sign-in sheet: the close asks, and SIGTERM names the edit it ended. Pictures of the
# questions go to OUTDIR when one is given.
#   close-button-scenario.sh APP WM_CLOSE SCREEN_GRAB [OUTDIR]
# Every step waits for what it needs on screen or on disk, never for a fixed time, so a busy machine only makes it
# slower; a wait gives up after seconds, not tenths.
set -u
app="$1"; wmclose="$2"; grab="$3"; outdir="${4:-}"
command -v xdotool >/dev/null 2>&1 || { echo "xdotool is needed (scripts/install-deps installs it)"; exit 1; }
here=$(dirname "$0")
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
app=$("$here/offline-app.sh" "$app" "$tmp")
export QT_QPA_PLATFORM=xcb BROWSER=true
[ -n "$outdir" ] && mkdir -p "$outdir"

scenario=close-button
. "$here/window-scenario-helpers.sh"
# The window on top of the main one (a question, an alert or a sheet): the last one listed other than the main window.
other_window() { for w in $(windows); do [ "$w" != "$win" ] && echo "$w"; done | tail -1; }
# Exchanges what is at the two names in one step (renameat2 RENAME_EXCHANGE): neither name is ever empty.
swap() {
  python3 -c 'import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
sys.exit(0 if libc.renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2) == 0 else 1)' "$1" "$2"
}
return_to_start() { grep -o '"isReturnToStart": *[a-z]*' "$data/routes.json" | tr -d ' '; }

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
data="$XDG_DATA_HOME/com.kestrand.Orvex"
"$here/offline-defaults.sh" "$XDG_CONFIG_HOME" ', "hasCompletedOnboarding": true'
"$here/riverside-route.sh" "$data"

# The window is 1280 by 800 at the screen's corner (no window manager). Where things are on it:
tab="1209 81"                 # the side panel's 路線 tab
row_part="985 140 285 50"     # the stored route's row in the list under it
row="1094 167"
edit="1244 159"               # the row's edit button, shown while the pointer is on the row
edit_part="1230 148 30 22"
hud_part="680 80 275 135"     # the route editor over the map
return_box="794 147"          # the editor's 返回起點 box
return_part="780 137 200 20"  # the box and the route's length beside it, which the way back lengthens
finish="890 194"              # the editor's finish button
account="17 41"               # the account button, which opens the sign-in sheet
away="1500 950"               # off the window: no tool tip stays up

# Starts the app, opens the stored route's editor from its row and ticks 返回起點 (an unsaved change), each step once
# the window shows the last one took.
start_and_edit() {
  touch "$tmp/out.log"
  first_line=$(wc -l <"$tmp/out.log")
  "$app" >>"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for '[ "$(count)" -ge 1 ] || ! alive' 30 && alive || fail "no window"
  win=$(windows | head -1)
  # The map asks for its first tiles once the window is laid out and drawn; the side panel then lists the devices.
  wait_for 'printed | grep -q "地圖圖磚無法載入"' 30 || fail "the map was never drawn"
  settled devices $row_part
  # A window still settling may let a click go by: the tab is clicked again until the list shows the route.
  tries=0
  until [ $tries -ge 10 ]; do
    xdotool mousemove $tab click 1
    wait_for "changed devices $row_part" 3 && break
    tries=$((tries + 1))
  done
  [ $tries -lt 10 ] || fail "the routes tab did not open"
  settled row $edit_part
  xdotool mousemove $row
  wait_for "changed row $edit_part" 20 || fail "the route's row showed no edit button"
  settled map $hud_part
  xdotool mousemove $edit click 1
  wait_for "changed map $hud_part" 20 || fail "the route editor did not open"
  xdotool mousemove $return_box
  settled box $return_part
  xdotool click 1
  wait_for "changed box $return_part" 20 || fail "返回起點 was not ticked"
  xdotool mousemove $away
  wait_for '[ "$(count)" -eq 1 ]' 20 || fail "a window other than the main one is up after the edit"
}
# Sends the close button's request and waits for the question (a second window) while the app stays up; the question
# then has the keyboard.
close_and_expect_question() {
  before=$(count)
  "$wmclose" "$win" || fail "$1: the close request was not sent"
  wait_for '[ "$(count)" -gt "$before" ] || ! alive' 20
  alive || fail "$1: the app ended at the close button without asking"
  [ "$(count)" -gt "$before" ] || fail "$1: the close button did not ask"
  box=$(other_window)
  xdotool windowfocus --sync "$box" 2>/dev/null || true
}

start_and_edit
close_and_expect_question "unsaved edit"
picture close-button-unsaved-edit.png
xdotool key --clearmodifiers Escape
wait_for '[ "$(count)" -eq 1 ] || ! alive' 20 && alive || fail "取消 ended the app"
[ "$(count)" -eq 1 ] || fail "取消 left the question up"
[ "$(return_to_start)" = '"isReturnToStart":false' ] || fail "取消 wrote the edit"
close_and_expect_question "unsaved edit, second close"
xdotool key --clearmodifiers Return
wait_for '! alive' 20 || fail "儲存 did not end the app"
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "exit status $status after 儲存"
[ "$(return_to_start)" = '"isReturnToStart":true' ] || fail "儲存 did not store the edit"
echo "close button with an unsaved edit: asked; 取消 kept it unsaved, 儲存 stored it"

# The stored route as it was at first for the second run.
"$here/riverside-route.sh" "$data"
start_and_edit
# A file where the data folder was: unlike a folder moved away, which the running app makes again at its name at
# once, nothing in the app can make it again before the save. The two trade places in one step.
: >"$XDG_DATA_HOME/unmounted"
swap "$XDG_DATA_HOME/unmounted" "$data" || fail "could not put a file where the data folder was"
xdotool mousemove $finish click 1   # the editor's finish button: its save fails and says so
wait_for '[ "$(count)" -ge 2 ]' 20 || fail "the failed save was not told"
xdotool mousemove $away
xdotool windowfocus --sync "$(other_window)" 2>/dev/null || true
xdotool key --clearmodifiers Return
wait_for '[ "$(count)" -eq 1 ]' 20 || fail "the save's alert stayed up"
close_and_expect_question "failed save"
picture close-button-unwritten-changes.png
xdotool key --clearmodifiers Escape
wait_for '[ "$(count)" -eq 1 ] || ! alive' 20 && alive || fail "取消 at the failed-save question ended the app"
kill -TERM "$pid"
wait_for '! alive' 20 || fail "SIGTERM did not end the app"
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
printed | grep -q "結束時有變更未保留：routes.json 未能寫入" || fail "SIGTERM did not name the unwritten file"
echo "close button after a failed save: asked; SIGTERM ended the app naming routes.json"

# Behind a sheet (the sign-in sheet over the window), the close button is not dropped: it asks as Ctrl+Q from that
# sheet would. A signal then asks nothing and names the edit it ended.
swap "$XDG_DATA_HOME/unmounted" "$data" || fail "could not put the data folder back"
rm "$XDG_DATA_HOME/unmounted"
start_and_edit
xdotool mousemove $account click 1
wait_for '[ "$(count)" -ge 2 ]' 20 || fail "the sign-in sheet did not open"
xdotool mousemove $away
close_and_expect_question "behind a sheet"
picture close-button-behind-sheet.png
kill -TERM "$pid"
wait_for '! alive' 20 || fail "SIGTERM with a question up did not end the app"
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM behind a sheet"
printed | grep -q "結束時有變更未保留：路線「河濱夜跑」尚未儲存的編輯" || fail "SIGTERM did not name the unsaved edit"
[ "$(return_to_start)" = '"isReturnToStart":false' ] || fail "SIGTERM stored an edit nobody saved"
echo "close button behind a sheet: asked; SIGTERM with the question up ended the app naming the edit"
