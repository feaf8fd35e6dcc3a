# The helpers of the scenarios that run the real binary beside a private gnome-keyring with its own prompter, on a
# session bus of their own, against the fake web service. Sourced after window-scenario-helpers.sh by a scenario that
# set: app, here, tmp (removed at the end with all this started).
pid=""; web=""; keyring=""; bus=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  # A keyring stopped to stand for one that hangs is let run again, so that it can end.
  [ -n "$keyring" ] && kill -CONT "$keyring" 2>/dev/null && kill "$keyring" 2>/dev/null
  [ -n "$web" ] && kill "$web" 2>/dev/null
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
for tool in xdotool dbus-daemon gnome-keyring-daemon secret-tool gdbus; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed (scripts/install-deps installs it)"; exit 1; }
done
[ -x /usr/libexec/gcr-prompter ] || { echo "the keyring's prompter (package gcr) is needed"; exit 1; }
export QT_QPA_PLATFORM=xcb BROWSER=true

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
# Nothing of the keyring the tests run beside may be reached: this scenario's daemon is the only one.
unset GNOME_KEYRING_CONTROL GNOME_KEYRING_PID SSH_AUTH_SOCK
"$here/offline-defaults.sh" "$XDG_CONFIG_HOME" ', "hasCompletedOnboarding": true'

# The fake web service signs the pairs; a sign-in is confirmed at its first poll.
. "$here/fake-web-service.sh"
start_fake_web_service "$tmp"
# control METHOD PATH JSON: a request to the fake's control side.
control() {
  /usr/bin/python3 - "$base" "$1" "$2" "$3" <<'PY'
import sys, urllib.request
base, method, path, body = sys.argv[1:5]
request = urllib.request.Request(base + path, method=method, data=body.encode(),
                                 headers={"Content-Type": "application/json"})
print(urllib.request.urlopen(request, timeout=10).read().decode())
PY
}
control PUT /_control/state/account '{"pendingPolls": 0, "interval": 1}' >/dev/null \
  || fail "could not script the fake web service"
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
# The keyring as a desktop that logs in without its password leaves it: started again, locked.
relock_keyring() { stop_keyring; start_keyring locked; }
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

# Signed in through the sign-in sheet, the pair in the unlocked keyring; the app then ends.
sign_in_and_end() {
  start_keyring unlocked
  start
  xdotool mousemove --sync $account_alone click 1
  wait_for '[ -n "$(stored)" ]' 30 || fail "the sign-in was not stored in the keyring"
  wait_for 'printed | grep -q "/me 拉取完成"' 30 || fail "the sign-in did not load the profile"
  terminate
  [ "$(issued)" = 1 ] || fail "expected one pair issued, the service issued $(issued)"
}
