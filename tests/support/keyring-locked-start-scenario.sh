#!/bin/sh
# The real binary on a real X server (run under xvfb-run) with a private gnome-keyring and its own prompter, against
# the fake web service: the user signs in; the keyring daemon is started again without its password, as a desktop
# with automatic or fingerprint login leaves it; the next start offers the keyring's unlock prompt; dismissed, the
# window says the keyring holds the sign-in back and the account button offers to unlock it; the keyring unlocked
# from outside (another program's prompt), the app is signed in within the run with the same pair, no new sign-in.
# Pictures go to OUTDIR when one is given.
#   keyring-locked-start-scenario.sh APP SCREEN_GRAB [OUTDIR]
# Every step waits for what it needs on screen, on the bus or in the output, never for a fixed time.
set -u
app="$1"; grab="$2"; outdir="${3:-}"
for tool in xdotool dbus-daemon gnome-keyring-daemon secret-tool gdbus; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed (scripts/install-deps installs it)"; exit 1; }
done
[ -x /usr/libexec/gcr-prompter ] || { echo "the keyring's prompter (package gcr) is needed"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
pid=""; web=""; keyring=""; bus=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$keyring" ] && kill "$keyring" 2>/dev/null
  [ -n "$web" ] && kill "$web" 2>/dev/null
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
[ -n "$outdir" ] && mkdir -p "$outdir"
export QT_QPA_PLATFORM=xcb BROWSER=true

scenario=keyring-locked-start
. "$here/window-scenario-helpers.sh"

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
# Nothing of the keyring the tests run beside may be reached: this scenario's daemon is the only one.
unset GNOME_KEYRING_CONTROL GNOME_KEYRING_PID SSH_AUTH_SOCK
"$here/offline-defaults.sh" "$XDG_CONFIG_HOME" ', "hasCompletedOnboarding": true'

# The fake web service signs the pairs; a sign-in is confirmed at its first poll.
. "$here/fake-web-service.sh"
start_fake_web_service "$tmp"
/usr/bin/python3 - "$base" <<'PY' || fail "could not script the fake web service"
import json, sys, urllib.request
request = urllib.request.Request(sys.argv[1] + "/_control/state/account", method="PUT",
                                 data=json.dumps({"pendingPolls": 0, "interval": 1}).encode(),
                                 headers={"Content-Type": "application/json"})
urllib.request.urlopen(request, timeout=10).read()
PY
# How many token pairs the service has issued.
issued() {
  /usr/bin/python3 -c 'import json, sys, urllib.request
print(json.load(urllib.request.urlopen(sys.argv[1] + "/_control/state/account", timeout=10)).get("issued", 0))' "$base"
}
mkdir -p "$tmp/bin"
cp "$app" "$tmp/bin/orvex"
printf '{"OrvexWebBaseURL": "%s", "OrvexWebApiBaseURL": "%s"}\n' "$base" "$base" >"$tmp/bin/Info.json"

# A session bus of this scenario's own, whose activated prompter shows on this X server.
bus_address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$tmp/bus.pid") || fail "no session bus"
bus=$(cat "$tmp/bus.pid")
export DBUS_SESSION_BUS_ADDRESS="$bus_address"
secrets_owned() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
    org.freedesktop.secrets 2>/dev/null | grep -q true
}
# start_keyring [unlocked]: the daemon, with the keyring's password when asked to unlock it at its start.
start_keyring() {
  if [ "${1:-}" = unlocked ]; then
    printf 'orvex-scenario' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$tmp/keyring.log" 2>&1 &
  else
    gnome-keyring-daemon --foreground --components=secrets >"$tmp/keyring.log" 2>&1 </dev/null &
  fi
  keyring=$!
  wait_for secrets_owned 20 || fail "the keyring daemon did not take the Secret Service name"
}
stop_keyring() { kill "$keyring"; wait_for '! secrets_owned' 20 || fail "the keyring daemon did not go"; keyring=""; }
stored() { secret-tool lookup service com.kestrand.Orvex.auth account current 2>/dev/null; }

# The keyring's prompt (a window of its own at the screen's corner, no window manager): its buttons sit at its
# bottom right, the password field above them.
prompt() { xdotool search --onlyvisible --name '^Unlock Login Keyring$' 2>/dev/null | head -1; }
prompt_click() {
  w=$(prompt); [ -n "$w" ] || fail "no keyring prompt to answer"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove --sync $((X + WIDTH + $1)) $((Y + HEIGHT + $2)) click 1
}
dismiss_prompt() { prompt_click -135 -20; }
unlock_prompt() { prompt_click -217 -66; xdotool type --delay 30 'orvex-scenario'; xdotool key Return; }

start() {
  touch "$tmp/out.log"
  first_line=$(wc -l <"$tmp/out.log")
  "$tmp/bin/orvex" >>"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for '[ "$(count)" -ge 1 ] || ! alive' 30 && alive || fail "no window"
  wait_for 'printed | grep -q "地圖圖磚無法載入"' 30 || fail "the map was never drawn"
}
terminate() { kill -TERM "$pid"; wait_for '! alive' 30 || fail "SIGTERM did not end the app"; wait "$pid" 2>/dev/null; pid=""; }
# The account control leads the toolbar; a session notice, while there is one, stands before it.
account_alone="16 42"
account_after_notice="39 42"

# 1. Signed in through the sign-in sheet, the pair in the unlocked keyring.
start_keyring unlocked
start
xdotool mousemove --sync $account_alone click 1
wait_for '[ -n "$(stored)" ]' 30 || fail "the sign-in was not stored in the keyring"
wait_for 'printed | grep -q "/me 拉取完成"' 30 || fail "the sign-in did not load the profile"
terminate
[ "$(issued)" = 1 ] || fail "expected one pair issued, the service issued $(issued)"

# 2. The desktop starts the keyring without its password: the start offers the unlock prompt; dismissed, the window
#    says the sign-in is held back and the account control offers to unlock it.
stop_keyring
start_keyring locked
start
wait_for '[ -n "$(prompt)" ]' 30 || fail "the start offered no unlock prompt"
picture keyring-prompt.png
dismiss_prompt
wait_for 'printed | grep -q "鑰匙圈沒有解鎖，登入資料仍在鑰匙圈中"' 30 || fail "the dismissed prompt was not told"
printed | grep -q "Keychain 無 token" && fail "the start took the locked keyring for no sign-in"
sleep 0.5
picture keyring-held-back.png
xdotool mousemove --sync $account_after_notice click 1
sleep 0.5
picture keyring-held-back-menu.png
xdotool key Escape

# 3. Unlocked from outside (another program's prompt): signed in within the run with the same pair.
secret-tool search --unlock service com.kestrand.Orvex.auth account current >/dev/null 2>&1 &
other=$!
wait_for '[ -n "$(prompt)" ]' 30 || fail "the other program's unlock prompt did not come"
unlock_prompt
wait_for '! kill -0 $other 2>/dev/null' 30 || fail "the keyring did not unlock"
wait_for 'printed | grep -q "鑰匙圈已解鎖：繼續上次的登入" || ! alive' 90
alive || { wait "$pid"; fail "the app ended (status $?) while the keyring was unlocked"; }
printed | grep -q "鑰匙圈已解鎖：繼續上次的登入" || fail "the app did not pick the sign-in up once unlocked"
wait_for 'printed | grep -q "/me 拉取完成"' 30 || fail "the picked-up sign-in did not load the profile"
picture keyring-signed-in.png
[ "$(issued)" = 1 ] || fail "a new sign-in was made: the service issued $(issued) pairs"
alive || fail "the app died"
terminate
echo "scenario ran; pictures in ${outdir:-(none)}"
