# Shared by the Xvfb map benchmarks (sourced, not run): a throw-away offline profile whose first stored route the
# benchmark writes, and, inside the X server, the app started with that route chosen in the right-hand panel.

# bench_profile TMP APP [EXTRA_DEFAULTS]: sets `app` to an offline copy of APP in TMP, exports the XDG folders under
# TMP, and writes settings with every map service on a closed local port and the guide done; EXTRA_DEFAULTS are more
# "key": value pairs for the settings. Needs `here`, the source tree. The benchmark then writes its route file,
# "$XDG_DATA_HOME/com.kestrand.Orvex/routes.json".
bench_profile() {
  bench_tmp="$1"; bench_app="$2"; bench_extra="${3:-}"
  export XDG_DATA_HOME="$bench_tmp/data" XDG_CONFIG_HOME="$bench_tmp/config" XDG_CACHE_HOME="$bench_tmp/cache"
  export HOME="$bench_tmp" XDG_RUNTIME_DIR="$bench_tmp/run"
  mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME/com.kestrand.Orvex" "$XDG_DATA_HOME/com.kestrand.Orvex"
  cat >"$XDG_CONFIG_HOME/com.kestrand.Orvex/defaults.json" <<JSON
{"autoDetectSimulators": false, "autoDetectPhysicalDevices": false, "hasCompletedOnboarding": true,
 "map.tiles.standardURL": "http://127.0.0.1:9/{z}/{x}/{y}.png", "map.services.directionsURL": "http://127.0.0.1:9",
 "map.services.geocoderURL": "http://127.0.0.1:9", "map.services.completionURL": "http://127.0.0.1:9",
 "map.services.overpassURL": "http://127.0.0.1:9/api/interpreter",
 "TovrinUpdate.releaseURL": "https://127.0.0.1:9/releases/latest"${bench_extra:+, $bench_extra}}
JSON
  app=$("$here/tests/support/offline-app.sh" "$bench_app" "$bench_tmp")
}

# bench_open_route_window [WIDTH HEIGHT]: inside the X server, starts $APP (its output in $TMPDIR_BENCH/out.log),
# waits for its window, sizes it when asked, and chooses the first stored route in the right-hand panel, which shows
# and frames it. Sets pid, win and the window's X, Y, WIDTH, HEIGHT; exits the script when no window comes.
bench_open_route_window() {
  QT_QPA_PLATFORM=xcb "$APP" >"$TMPDIR_BENCH/out.log" 2>&1 &
  pid=$!
  i=0
  win=""
  while [ -z "$win" ] && [ $i -lt 300 ]; do
    win=$(xdotool search --onlyvisible --name '^Orvex$' 2>/dev/null | head -1)
    [ -n "$win" ] || sleep 0.1
    i=$((i + 1))
  done
  [ -n "$win" ] || { echo "no window"; cat "$TMPDIR_BENCH/out.log"; kill $pid; exit 1; }
  [ $# -ge 2 ] && { xdotool windowsize --sync "$win" "$1" "$2" 2>/dev/null || true; }
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  sleep 2
  eval $(xdotool getwindowgeometry --shell "$win")
  # The panel's route tab, then its first route.
  xdotool mousemove --sync $((X + WIDTH - 50)) $((Y + 81)) click 1
  sleep 1
  xdotool mousemove --sync $((X + WIDTH - 150)) $((Y + 150)) click 1
}
