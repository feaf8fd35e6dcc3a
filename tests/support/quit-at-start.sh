#!/bin/sh
# Quits the real binary (offscreen) with SIGTERM at random moments of its first second, RUNS times (50 by default):
# none may crash. The app takes SIGTERM over first thing in main: a signal that comes before that (while the loader maps
# the libraries, which takes a while on a busy machine) ends it by the default action (status 143), which is not a
# crash. Once the app has claimed its single-instance socket (after it took the signal over), 143 is a failure too.
#   quit-at-start.sh APP [RUNS]
set -u
app="$1"; runs="${2:-50}"
tmp=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
app=$("$(dirname "$0")/offline-app.sh" "$app" "$tmp")
export QT_QPA_PLATFORM=offscreen
# A quit in the middle of the start leaves the requests then in flight (the sign-in service's first look-up, the update
# check) suspended with nobody to resume them, and their frames are never freed before the process ends: the sanitized
# build would report that as a leak and fail the run. What this test guards against is a crash or a heap fault at
# quit, which the sanitizer still reports.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The moments: spread over the first second, reproducible from the seed printed here.
seed=${QUIT_AT_START_SEED:-$(date +%s)}
echo "seed $seed"
delays=$(awk -v seed="$seed" -v runs="$runs" 'BEGIN { srand(seed); for (i = 0; i < runs; i++) printf "%.3f\n", rand() }')

handled=0
n=0
for delay in $delays; do
  n=$((n + 1))
  # Each start as a first one: no settings, places or routes of an earlier run.
  rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME/com.kestrand.Orvex"
  "$(dirname "$0")/offline-defaults.sh" "$XDG_CONFIG_HOME"
  rm -f "$XDG_RUNTIME_DIR"/*.socket
  "$app" >"$tmp/out.log" 2>&1 &
  pid=$!
  sleep "$delay"
  started=no
  ls "$XDG_RUNTIME_DIR"/*.socket >/dev/null 2>&1 && started=yes
  kill -TERM "$pid" 2>/dev/null
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: run $n (SIGTERM after ${delay} s): still running 15 s later"; exit 1
  fi
  wait "$pid"; status=$?
  pid=""
  case "$status" in
    0) handled=$((handled + 1)) ;;
    143)
      if [ "$started" = yes ]; then
        echo "FAIL: run $n (SIGTERM after ${delay} s): the app had started, yet the signal's default action ended it"
        exit 1
      fi ;;
    *) echo "FAIL: run $n (SIGTERM after ${delay} s): exit status $status"; tail -20 "$tmp/out.log"; exit 1 ;;
  esac
done
echo "$n quits in the first second, none crashed ($handled through the app's own quit)"
