#!/bin/sh
# Starts the real app binary headless and checks that it comes up and keeps running, then quits it with SIGTERM.
# ORVEX_SMOKE_HOOK, when set, is run as `HOOK prepare PROFILE` before the start and `HOOK check PROFILE` after the
# quit (PROFILE is the throw-away home); a failing hook fails the run.
set -u
app="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
app=$("$(dirname "$0")/offline-app.sh" "$app" "$tmp")
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" HOME="$tmp" XDG_RUNTIME_DIR="$tmp/run"
# A private runtime folder: another copy of the app running on this machine must not take this start's place.
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
# Keep the launch tasks on this machine: no device tools started, the helper-app listing on a closed local port.
mkdir -p "$XDG_CONFIG_HOME/com.kestrand.Orvex"
cat >"$XDG_CONFIG_HOME/com.kestrand.Orvex/defaults.json" <<'JSON'
{"autoDetectSimulators": false, "autoDetectPhysicalDevices": false,
 "map.tiles.standardURL": "http://127.0.0.1:9/{z}/{x}/{y}.png", "map.tiles.satelliteURL": "http://127.0.0.1:9/sat/{z}/{x}/{y}.png",
 "map.tiles.hybridLabelsURL": "http://127.0.0.1:9/labels/{z}/{x}/{y}.png", "map.services.directionsURL": "http://127.0.0.1:9",
 "map.services.geocoderURL": "http://127.0.0.1:9", "map.services.completionURL": "http://127.0.0.1:9",
 "map.services.overpassURL": "http://127.0.0.1:9/api/interpreter",
 "TovrinUpdate.releaseURL": "https://127.0.0.1:9/releases/latest"}
JSON
if [ -n "${ORVEX_SMOKE_HOOK:-}" ]; then "$ORVEX_SMOKE_HOOK" prepare "$tmp" || exit 1; fi
"$app" >"$tmp/out.log" 2>&1 &
pid=$!
# The start banner in today's log file comes after the app has taken over SIGTERM; on a loaded machine (a sanitizer
# build among parallel tests) that can take longer than the few seconds the app is then left to run.
i=0
while ! ls "$XDG_DATA_HOME"/com.kestrand.Orvex/logs/Orvex-*.log >/dev/null 2>&1 && kill -0 "$pid" 2>/dev/null \
  && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
  echo "app exited early:"; cat "$tmp/out.log"; exit 1
fi
kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
if kill -0 "$pid" 2>/dev/null; then
  echo "app did not quit on SIGTERM"; kill -KILL "$pid"; exit 1
fi
wait "$pid"; status=$?
[ "$status" -eq 0 ] || { echo "app exit status $status"; cat "$tmp/out.log"; exit 1; }
# The start banner of the log store reaches today's log file.
ls "$XDG_DATA_HOME"/com.kestrand.Orvex/logs/Orvex-*.log >/dev/null 2>&1 || { echo "no daily log file written"; cat "$tmp/out.log"; exit 1; }
if [ -n "${ORVEX_SMOKE_HOOK:-}" ]; then "$ORVEX_SMOKE_HOOK" check "$tmp" || { cat "$tmp/out.log"; exit 1; }; fi
echo "app ran and quit cleanly"
