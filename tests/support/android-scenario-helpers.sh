# What the Android scenarios on the real binary share, sourced after window-scenario-helpers.sh with here, tmp, app and
# pid set: a profile of their own under $tmp, the fake adb (support/android/adb) as the SDK's, with helpers to script
# what each phone answers, and starting and ending the app.

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
data="$XDG_DATA_HOME/com.kestrand.Orvex"
marks="$data/places-left.json"
"$here/offline-defaults.sh" "$XDG_CONFIG_HOME" ', "hasCompletedOnboarding": true'

export ANDROID_HOME="$tmp/sdk"
unset ANDROID_SDK_ROOT
answers="$ANDROID_HOME/fake-state/responses"
mkdir -p "$ANDROID_HOME/platform-tools" "$answers"
cp "$here/android/adb" "$ANDROID_HOME/platform-tools/adb"
calls="$ANDROID_HOME/fake-state/calls.log"
# What the fake adb prints (.out, .err) or exits with (.rc) for the call its file is named after.
answer() { printf '%b' "$2" >"$answers/$1"; }
# SERIAL as a phone with the helper app and its permission, which takes the locations it is sent.
helper_on() {
  answer "-s_$1_get-state.out" 'device\n'
  answer "-s_$1_shell_getprop_ro.build.version.release.out" '14\n'
  answer "-s_$1_shell_pm_list_packages.out" 'package:com.kestrand.orvex.tovrin\n'
  answer "-s_$1_shell_appops_get.out" 'MOCK_LOCATION: allow\n'
  answer "-s_$1_shell_am_broadcast_-n_com.kestrand.orvex.tovrin%.LocationBroadcastReceiver_-a_com.kestrand.orvex.tovrin.SET_LOCATION.out" \
    'Broadcast completed: result=0\n'
}
logged() { grep -rhs "$1" "$data/logs"; }

start() {
  touch "$tmp/out.log"
  first_line=$(wc -l <"$tmp/out.log")
  "$app" >>"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for '[ "$(count)" -ge 1 ] || ! alive' 30 && alive || fail "no window"
  win=$(windows | head -1)
  wait_for 'printed | grep -q "地圖圖磚無法載入"' 30 || fail "the map was never drawn"
}
# Ends the app by SIGTERM and waits for it.
terminate() { kill -TERM "$pid"; wait_for '! alive' 30 || fail "SIGTERM did not end the app"; wait "$pid" 2>/dev/null; pid=""; }
