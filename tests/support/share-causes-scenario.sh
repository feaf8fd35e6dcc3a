#!/bin/sh
# The real binary on a real X server, signed in against the fake web service, sharing a route whose request ends
# without an answer: once with the answer cut short, once with the sign-in ending (its renewal refused) while the
# upload is on its way. The sheet tells each cause as it happened, and the log says the same. Pictures of the sheet go
# to OUTDIR.
#   share-causes-scenario.sh APP SCREEN_GRAB OUTDIR
# Runs inside its own D-Bus session with a throw-away keyring and, where allowed, a private network namespace.
set -u
app="$1"; grab="$2"; outdir="$3"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/share-scenario.sh"
logged() { grep -c "$1" "$profile/out.log" 2>/dev/null; }

# An answer cut short: the sheet says the connection was cut, names the address, and never "check the network".
new_profile cut
share_route '{"_cut": true}'
wait_for '[ "$(logged "shared/routes 連線失敗：連線中途中斷")" -ge 1 ]' 100 || fail "cut short: no log line with the cause"
sleep 1
"$grab" "$outdir/share-cut-short.png"
grep "shared/routes 連線失敗" "$profile/out.log"
kill -TERM "$pid"; wait "$pid"; pid=""

# The sign-in ends during the upload: the renewal the session schedules 30 s after signing in is refused while the
# service takes its time; the sheet says the sign-in expired, in the session's own words.
new_profile signin-ends '{"pendingPolls": 0, "interval": 1, "accessLifetime": 90}'
control PATCH /_control/state/account '{"refreshAnswer": [401, {"code": "INVALID_REFRESH"}]}' >/dev/null
share_route '{"_delay": 60}'
wait_for '[ "$(logged "shared/routes 已中止：登入已結束")" -ge 1 ]' 500 || fail "sign-in ended: no log line"
sleep 1
"$grab" "$outdir/share-sign-in-ended.png"
grep "shared/routes 已中止" "$profile/out.log"
kill -TERM "$pid"; wait "$pid"; pid=""
echo "scenario ran; pictures in $outdir"
