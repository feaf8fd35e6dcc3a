#!/bin/sh
# Quits the real binary (offscreen) while its map tile look-ups hang on a name server that never answers: inside a
# private user, network and mount namespace whose resolv.conf names a UDP socket on loopback that reads and never
# replies, and makes the resolver wait for it for minutes. Every quit signal must end the app by itself, with status
# 0, while its look-up still waits: long before the resolver would give up, however busy the machine.
#   quit-silent-dns.sh APP
# Exits 77 (skipped) where unprivileged user namespaces are not allowed.
set -u
app="$1"
if ! unshare -rnm true 2>/dev/null; then
  echo "unprivileged user namespaces are not available here"; exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
app=$("$(dirname "$0")/offline-app.sh" "$app" "$tmp")
"$(dirname "$0")/offline-defaults.sh" "$tmp/config" ', "hasCompletedOnboarding": true,
 "map.tiles.standardURL": "http://tiles.orvex-quit.test/{z}/{x}/{y}.png"'

unshare -rnm sh -s "$app" "$tmp" <<'INNER'
set -u
app="$1"; tmp="$2"
ip link set lo up
# The name server: takes every question and answers none.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
print("listening", flush=True)
while True:
    s.recvfrom(4096)
    print("question", flush=True)
' >"$tmp/dns.out" 2>&1 &
dns=$!
i=0
while ! grep -q listening "$tmp/dns.out" && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
# The resolver's longest wait, five tries of thirty seconds: a quit that waited for it would take minutes.
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:5\n' >"$tmp/resolv.conf"
mount --bind "$tmp/resolv.conf" /etc/resolv.conf
export QT_QPA_PLATFORM=offscreen HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
status=0
# What is measured is that no quit waits for the resolver, which here holds a look-up for 150 s: a quit on a busy
# machine (or under the sanitizers) takes seconds, one that waited would take minutes. The bound sits between.
bound=60000
for signal in TERM HUP INT; do
  # A question this start asks is still waiting when the signal comes: the resolver holds each for minutes.
  asked=$(grep -c question "$tmp/dns.out")
  "$app" >"$tmp/out.log" 2>&1 &
  pid=$!
  # Up first: a signal that comes before main() has taken the quit signals over is the loader's, not the app's. (Under
  # the sanitizers that takes seconds, and this shell starts the app with SIGINT ignored, as it does every background
  # command: a SIGINT then would be lost and the app would run on.)
  i=0
  while ! grep -q 'AppContainer ready' "$tmp/out.log" && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  # The window asks for its first tiles, whose names are then being looked up: the quit comes while one waits.
  i=0
  while [ "$(grep -c question "$tmp/dns.out")" -le "$asked" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  if [ "$(grep -c question "$tmp/dns.out")" -le "$asked" ]; then
    echo "SIG$signal: no name was looked up"; tail -20 "$tmp/out.log"; status=1; kill -KILL "$pid"; wait "$pid"
    continue
  fi
  start=$(date +%s%N)
  kill -"$signal" "$pid"
  # A quit that hangs is ended past the bound; the time measured is to the end of the process, whichever way it came.
  # (Its sleep goes with it when it is called off, and holds none of this script's output open meanwhile.)
  ( trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep $((bound / 1000 + 10)) &
    sleeper=$!
    wait "$sleeper" && kill -KILL "$pid" 2>/dev/null ) >/dev/null 2>&1 &
  killer=$!
  wait "$pid"; code=$?
  end=$(date +%s%N)
  kill "$killer" 2>/dev/null
  took=$(( (end - start) / 1000000 ))
  echo "SIG$signal: status $code after $took ms"
  if [ "$code" -ne 0 ] || [ "$took" -gt "$bound" ]; then
    tail -20 "$tmp/out.log"; status=1
  fi
done
kill "$dns"
exit $status
INNER
