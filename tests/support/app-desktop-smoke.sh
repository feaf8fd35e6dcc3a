#!/bin/sh
# The real binary on a real X server (run under xvfb-run): it starts, registers as the handler of its link scheme
# through a desktop entry in temporary XDG folders, takes two links opened with gio and xdg-open into the one running
# process (the openers' own starts hand over and exit), and quits cleanly on SIGTERM.
set -u
app="$1"
source_dir="$2"
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
app=$("$(dirname "$0")/offline-app.sh" "$app" "$tmp")
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
export XDG_DATA_DIRS="$tmp/data:/usr/share" XDG_CURRENT_DESKTOP=X-Generic
unset DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID WAYLAND_DISPLAY
# The suite runs offscreen; this test is about the real X server xvfb-run started.
export QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/com.kestrand.Orvex"
chmod 700 "$XDG_RUNTIME_DIR"
# No device tools started, no helper-app or update requests leaving the machine.
cat >"$XDG_CONFIG_HOME/com.kestrand.Orvex/defaults.json" <<'JSON'
{"autoDetectSimulators": false, "autoDetectPhysicalDevices": false,
 "map.tiles.standardURL": "http://127.0.0.1:9/{z}/{x}/{y}.png", "map.tiles.satelliteURL": "http://127.0.0.1:9/sat/{z}/{x}/{y}.png",
 "map.tiles.hybridLabelsURL": "http://127.0.0.1:9/labels/{z}/{x}/{y}.png", "map.services.directionsURL": "http://127.0.0.1:9",
 "map.services.geocoderURL": "http://127.0.0.1:9", "map.services.completionURL": "http://127.0.0.1:9",
 "map.services.overpassURL": "http://127.0.0.1:9/api/interpreter",
 "TovrinUpdate.releaseURL": "https://127.0.0.1:9/releases/latest"}
JSON

fail() { echo "FAIL: $*"; echo "--- app output:"; cat "$tmp/out.log"; exit 1; }

desktop-file-validate "$source_dir/Resources/com.kestrand.Orvex.desktop" || fail "the desktop entry is not valid"
"$source_dir/scripts/install-desktop-entry" "$app" >/dev/null || fail "desktop entry not installed"
[ "$(xdg-mime query default x-scheme-handler/vantrel-orvex)" = "com.kestrand.Orvex.desktop" ] \
  || fail "the link scheme is not handled by the entry"

"$app" >"$tmp/out.log" 2>&1 &
pid=$!
i=0
until [ -S "$XDG_RUNTIME_DIR/com.kestrand.Orvex/com.kestrand.Orvex.socket" ]; do
  kill -0 "$pid" 2>/dev/null || fail "app exited early"
  i=$((i + 1)); [ $i -lt 300 ] || fail "no single-instance socket after 30 s"
  sleep 0.1
done

gio open 'vantrel-orvex://route/import?rid=SMOKE1' || fail "gio open failed"
xdg-open 'vantrel-orvex://poi/import?pid=SMOKE2' || fail "xdg-open failed"

i=0
until grep -q 'rid=SMOKE1' "$tmp/out.log" && grep -q 'pid=SMOKE2' "$tmp/out.log"; do
  i=$((i + 1)); [ $i -lt 300 ] || fail "the running app did not receive both links"
  sleep 0.1
done
# The openers' starts handed over and left: one app process for this session.
i=0
while count=$(pgrep -c -f -x "$app( .*)?"); [ "$count" != "1" ]; do
  i=$((i + 1)); [ $i -lt 100 ] || fail "$count app processes running, expected 1"
  sleep 0.1
done

kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$pid" 2>/dev/null && fail "app did not quit on SIGTERM"
wait "$pid"; status=$?
pid=""
[ "$status" -eq 0 ] || fail "app exit status $status"
[ -e "$XDG_RUNTIME_DIR/com.kestrand.Orvex/com.kestrand.Orvex.socket" ] && fail "socket left behind after a clean quit"
echo "one process took both links and quit cleanly"
