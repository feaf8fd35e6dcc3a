#!/usr/bin/env bash
# idle-cpu.sh APP [SECONDS]: the app's CPU use while nobody touches it, with the log panel open and a few log lines
# wrapped over several rows, as a percentage of one core (last line: "idle_cpu_pct N"). A figure, not a test: the
# target is below 1 % over 30 s. Runs offscreen on a throw-away profile with every service on a closed local port.
set -u
APP=${1:-build/Orvex/orvex}; SECS=${2:-30}
[ -x "$APP" ] || { echo "idle-cpu: no app at $APP"; exit 2; }
W=$(mktemp -d /tmp/orvex-idle.XXXXXX)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/bin" "$W/data" "$W/cache" "$W/config/com.kestrand.Orvex" "$W/run"; chmod 700 "$W/run"
cp "$APP" "$W/bin/orvex"
printf '{"OrvexWebBaseURL": "https://127.0.0.1:9", "OrvexWebApiBaseURL": "https://127.0.0.1:9/api"}\n' > "$W/bin/Info.json"
# The start's own lines (device scans, the offline update checks) wrap over two or three rows of the panel.
cat > "$W/config/com.kestrand.Orvex/defaults.json" <<JSON
{"debugArea.expanded": true, "hasCompletedOnboarding": true,
 "map.tiles.standardURL": "http://127.0.0.1:9/{z}/{x}/{y}.png", "map.services.directionsURL": "http://127.0.0.1:9",
 "map.services.geocoderURL": "http://127.0.0.1:9", "map.services.completionURL": "http://127.0.0.1:9",
 "map.services.overpassURL": "http://127.0.0.1:9/api/interpreter", "TovrinUpdate.releaseURL": "https://127.0.0.1:9/r"}
JSON
HOME=$W XDG_DATA_HOME=$W/data XDG_CONFIG_HOME=$W/config XDG_CACHE_HOME=$W/cache XDG_RUNTIME_DIR=$W/run \
  QT_QPA_PLATFORM=offscreen "$W/bin/orvex" >"$W/out.log" 2>&1 &
pid=$!
sleep 8
ticks() { awk '{print $14+$15}' /proc/$pid/stat 2>/dev/null; }
t0=$(ticks); sleep "$SECS"; t1=$(ticks)
kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null
if [ -z "$t0" ] || [ -z "$t1" ]; then echo "idle-cpu: the app did not stay up"; cat "$W/out.log"; exit 2; fi
pct=$(awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" -v s="$SECS" 'BEGIN{printf "%.2f", (b-a)*100/hz/s}')
echo "idle CPU over ${SECS}s with the log panel open: ${pct} % of one core (target < 1 %)"
echo "idle_cpu_pct $pct"
