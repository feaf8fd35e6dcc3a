#!/bin/sh
# The real binary on a real X server (run under xvfb-run) with a private gnome-keyring and its own prompter, against
# the fake web service, the sign-in kept in a keyring the desktop left locked:
# - a marketplace link says the user is still signed in and the keyring is to be unlocked, as the window says, and
#   offers the unlock: a dismissed prompt is told and the link can be clicked again; unlocked, the same sign-in is
#   picked up and the link goes on to the download, with no second sign-in;
# - the start's unlock prompt, still open when the run ends, goes with the app whatever the way out (結束 Orvex, the
#   close button, SIGTERM, SIGHUP, SIGINT), the app ending whole; a keyring daemon that hangs holds the end only
#   briefly.
# Pictures go to OUTDIR when one is given.
#   keyring-held-back-scenario.sh APP WM_CLOSE SCREEN_GRAB [OUTDIR]
# Every step waits for what it needs on screen, on the bus or in the output, never for a fixed time.
set -u
app="$1"; wmclose="$2"; grab="$3"; outdir="${4:-}"
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
[ -n "$outdir" ] && mkdir -p "$outdir"

scenario=keyring-held-back
. "$here/window-scenario-helpers.sh"
. "$here/keyring-scenario-helpers.sh"

control PUT /_control/state/marketplace '{"routes": {"rte_walk01": {
  "id": "rte_walk01", "title": "河濱", "description": "", "movementMode": "walk", "speed": 5, "isLooping": false,
  "isReversed": false, "isReturnToStart": false, "tags": [], "installCount": 1, "averageRating": 4, "ratingCount": 1,
  "viewCount": 9, "publishedAt": "2025-03-01T08:30:00Z", "owner": {"id": "u1", "displayName": "小明"},
  "waypoints": [{"id": "w1", "latitude": 25.0, "longitude": 121.5, "type": "waypoint"},
                {"id": "w2", "latitude": 25.01, "longitude": 121.5, "type": "waypoint"}],
  "navigationSegments": []}}}' >/dev/null || fail "could not put the route on the fake marketplace"
installs() { control GET /_control/requests '' | grep -o '/marketplace/routes/rte_walk01/install' | wc -l; }

# The main window and, once one is up, the window over it.
other_window() { windows | grep -vx "$main" | head -1; }
# Waits for a window over the main one and gives it the keyboard.
expect_alert() {
  wait_for '[ -n "$(other_window)" ] || ! alive' 30 && alive || fail "$1 did not come up"
  xdotool windowfocus --sync "$(other_window)" 2>/dev/null || true
}
open_link() { "$tmp/bin/orvex" 'vantrel-orvex://route/import?rid=walk01' >>"$tmp/link.log" 2>&1 || fail "the link was not handed over"; }
# Starts with the keyring locked: the start's unlock prompt comes up.
start_held_back() {
  relock_keyring
  start
  main=$(windows | head -1)
  wait_for '[ -n "$(prompt)" ]' 30 || fail "the start offered no unlock prompt"
}

# 1. Signed in, then the keyring started again without its password.
sign_in_and_end

# 2. A link while the locked keyring holds the sign-in back: the alert says so and offers the unlock; the prompt
#    dismissed, it says the keyring is still locked; the link clicked again and the keyring unlocked, the same
#    sign-in is picked up and the route downloaded.
start_held_back
dismiss_prompt
wait_for 'printed | grep -q "鑰匙圈沒有解鎖，登入資料仍在鑰匙圈中"' 30 || fail "the dismissed prompt was not told"
open_link
expect_alert "the link's alert"
sleep 0.5
picture link-held-back.png
# What the app costs while the alert waits for the user, for the record (no bound: the machine is shared).
ticks() { awk '{print $14+$15}' "/proc/$pid/stat"; }
t0=$(ticks); sleep 5; t1=$(ticks)
echo "CPU while the alert waits: $(awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" 'BEGIN{printf "%.1f", (b-a)*100/hz/5}') % of a core"
xdotool key --clearmodifiers Return
wait_for '[ -n "$(prompt)" ]' 30 || fail "解鎖鑰匙圈 offered no unlock prompt"
dismiss_prompt
expect_alert "the still-locked alert"
sleep 0.5
picture link-still-held-back.png
xdotool key --clearmodifiers Return
wait_for '[ -z "$(other_window)" ]' 20 || fail "知道了 left the alert up"
[ "$(installs)" = 0 ] || fail "a route was requested while the sign-in was held back"

open_link
expect_alert "the link's alert, second click"
xdotool key --clearmodifiers Return
wait_for '[ -n "$(prompt)" ]' 30 || fail "解鎖鑰匙圈 offered no unlock prompt the second time"
unlock_prompt
wait_for 'printed | grep -q "鑰匙圈已解鎖：繼續上次的登入"' 30 || fail "the unlock did not pick the sign-in up"
expect_alert "the download's question"
sleep 0.5
picture link-question.png
xdotool key --clearmodifiers Return
wait_for 'printed | grep -q "已寫入本地路線：name=河濱"' 30 || fail "the route was not downloaded"
[ "$(installs)" = 1 ] || fail "expected one install, the service saw $(installs)"
[ "$(issued)" = 1 ] || fail "a new sign-in was made: the service issued $(issued) pairs"
sleep 0.5
picture link-downloaded.png
terminate

# The unlock the link offered, its prompt still open at a quit: the app ends whole and the prompt goes with it.
start_held_back
dismiss_prompt
wait_for 'printed | grep -q "鑰匙圈沒有解鎖，登入資料仍在鑰匙圈中"' 30 || fail "the dismissed prompt was not told"
open_link
expect_alert "the link's alert before the quit"
xdotool key --clearmodifiers Return
wait_for '[ -n "$(prompt)" ]' 30 || fail "解鎖鑰匙圈 offered no unlock prompt before the quit"
kill -TERM "$pid"
wait_for '! alive' 20 || fail "the app did not end with the link's unlock prompt open"
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "the link's unlock prompt open: exit status $status"
wait_for '[ -z "$(prompt)" ]' 10 || fail "the link's unlock prompt stayed after the app ended"
[ "$(installs)" = 1 ] || fail "the quit downloaded the route: the service saw $(installs) installs"
echo "TERM with the link's unlock prompt open: exit 0, prompt gone"

# 3. Every way out with the start's unlock prompt open: the app ends whole and the prompt goes with it. The prompt
#    holds the keyboard and the pointer, as the desktop's prompts do, so neither Ctrl+Q nor the menu can reach the
#    app while it is up: the close button's request (sent as the window manager sends it) and the signals can.
for how in close TERM HUP INT; do
  start_held_back
  [ "$how" = TERM ] && picture prompt-before-the-end.png
  case "$how" in
    close) "$wmclose" "$main" || fail "close: the close request was not sent" ;;
    *) kill -"$how" "$pid" ;;
  esac
  wait_for '! alive' 20 || fail "$how: the app did not end with the keyring's prompt open"
  wait "$pid"; status=$?; pid=""
  [ "$status" -eq 0 ] || fail "$how: exit status $status"
  wait_for '[ -z "$(prompt)" ]' 10 || fail "$how: the keyring's prompt stayed after the app ended"
  printed | grep -q "結束時仍有背景工作在執行" && fail "$how: the end of the run left a keyring call behind"
  echo "$how with the keyring's prompt open: exit 0, prompt gone"
done
picture prompt-after-the-end.png

# 4. The keyring daemon hangs with its prompt open: the end waits for it only briefly, and the prompt goes once the
#    daemon runs again.
start_held_back
kill -STOP "$keyring"
began=$(date +%s)
kill -TERM "$pid"
wait_for '! alive' 20 || fail "a hung keyring held the end of the run"
wait "$pid"; status=$?; pid=""
[ "$status" -eq 0 ] || fail "hung keyring: exit status $status"
echo "hung keyring: ended in $(($(date +%s) - began)) s"
kill -CONT "$keyring"
wait_for '[ -z "$(prompt)" ]' 20 || fail "the prompt stayed once the keyring ran again"
echo "scenario ran; pictures in ${outdir:-(none)}"
