#!/bin/sh
# The account controls of the real binary on a real X server against the fake web service: the DEV badge, the
# sign-in sheet while it waits for the browser, then the signed-in account menu with the avatar the service
# serves. Leaves pictures at OUTDIR/sign-in-sheet.png, OUTDIR/account-menu.png and OUTDIR/environment-badge.png.
#   account-views-scenario.sh APP SCREEN_GRAB OUTDIR
# Needs a D-Bus session with an unlocked Secret Service (scripts/run-tests provides one) to keep the sign-in.
set -u
app="$1"; grab="$2"; outdir="$3"
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xdotool >/dev/null 2>&1; then
  echo "xvfb-run and xdotool are needed (scripts/install-deps installs them)"; exit 1
fi
tmp=$(mktemp -d)
web=""
cleanup() { [ -n "$web" ] && kill "$web" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
mkdir -p "$outdir"

# The fake web service on a free loopback port.
. "$here/fake-web-service.sh"
start_fake_web_service "$tmp"

# The avatar: a 96 x 96 PNG, written without any imaging library.
avatar=$(python3 - <<'PY'
import base64, struct, zlib
w = h = 96
rows = b""
for y in range(h):
    rows += b"\0" + b"".join(bytes((40 + x, 120 + y // 2, 200 - x)) if (x // 24 + y // 24) % 2 else
                            bytes((250, 170, 60)) for x in range(w))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
print(base64.b64encode(png).decode())
PY
)
# Four polls pending at one per second: time to picture the sheet while it waits.
/usr/bin/python3 - "$base" "$avatar" <<'PY' || { echo "could not script the fake web service"; exit 1; }
import json, sys, urllib.request
base, avatar = sys.argv[1], sys.argv[2]
state = {"pendingPolls": 4, "interval": 1, "email": "mei.lin@example.com",
         "verificationUriComplete": base + "/device?code=ABCD-EFGH", "picture": base + "/avatars/me.png",
         "avatars": {"me.png": {"base64": avatar, "contentType": "image/png"}}}
request = urllib.request.Request(base + "/_control/state/account", data=json.dumps(state).encode(), method="PUT",
                                 headers={"Content-Type": "application/json"})
urllib.request.urlopen(request, timeout=10).read()
PY

# A copy of the binary with an information dictionary that points it at the fake service (a loopback address:
# the DEV badge shows).
cp "$app" "$tmp/orvex"
printf '{"OrvexWebBaseURL": "%s", "OrvexWebApiBaseURL": "%s"}\n' "$base" "$base" >"$tmp/Info.json"
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
# A private runtime folder: another start of the app in a test running beside this one must not take this start's
# place through the single-instance socket.
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
config="$XDG_CONFIG_HOME/com.kestrand.Orvex"
mkdir -p "$config" "$XDG_DATA_HOME/com.kestrand.Orvex"
cat >"$config/defaults.json" <<'JSON'
{"autoDetectSimulators": false, "autoDetectPhysicalDevices": false, "hasCompletedOnboarding": true,
 "map.tiles.standardURL": "http://127.0.0.1:9/{z}/{x}/{y}.png", "map.tiles.satelliteURL": "http://127.0.0.1:9/sat/{z}/{x}/{y}.png",
 "map.tiles.hybridLabelsURL": "http://127.0.0.1:9/labels/{z}/{x}/{y}.png", "map.services.directionsURL": "http://127.0.0.1:9",
 "map.services.geocoderURL": "http://127.0.0.1:9", "map.services.completionURL": "http://127.0.0.1:9",
 "map.services.overpassURL": "http://127.0.0.1:9/api/interpreter",
 "TovrinUpdate.releaseURL": "https://127.0.0.1:9/releases/latest"}
JSON

cat >"$tmp/drive.sh" <<'DRIVE'
#!/bin/sh
set -u
# No browser here: the page the sign-in opens goes nowhere.
BROWSER=true QT_QPA_PLATFORM=xcb "$TMPDIR_SCENARIO/orvex" >"$TMPDIR_SCENARIO/out.log" 2>&1 &
pid=$!
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null; }
i=0
while [ -z "$(visible '^Orvex$')" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
win=$(visible '^Orvex$' | head -1)
[ -n "$win" ] || { echo "no window"; cat "$TMPDIR_SCENARIO/out.log"; kill $pid; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 1
eval $(xdotool getwindowgeometry --shell "$win")
wx=$X; wy=$Y
# Waits (at most 30 s) until the fake service has seen a request for $1.
seen() {
  i=0
  while ! grep -q "$1" "$TMPDIR_SCENARIO/web.log" && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  grep -q "$1" "$TMPDIR_SCENARIO/web.log"
}
# The account button leads the toolbar (the session notice before it takes no room while there is none).
xdotool mousemove --sync $((wx + ACCOUNT_X)) $((wy + ACCOUNT_Y)) click 1
seen '/auth/device/start' || { echo "the sign-in sheet did not start a sign-in"; kill $pid; exit 1; }
sleep 1
"$GRAB" "$OUT/sign-in-sheet.png" || { echo "no picture"; kill $pid; exit 1; }
# The fourth poll brings the tokens; 0.8 s later the sheet closes, and the avatar is asked for.
seen '/avatars/me.png' || { echo "the avatar was never asked for"; kill $pid; exit 1; }
sleep 2
xdotool mousemove --sync $((wx + ACCOUNT_X)) $((wy + ACCOUNT_Y)) click 1
sleep 1
"$GRAB" "$OUT/account-menu.png" || { echo "no picture"; kill $pid; exit 1; }
xdotool key Escape
sleep 0.5
# The badge in the content's top-leading corner.
xdotool mousemove --sync $((wx + 24)) $((wy + BADGE_Y)) click 1
sleep 1
"$GRAB" "$OUT/environment-badge.png" || { echo "no picture"; kill $pid; exit 1; }
kill -0 $pid 2>/dev/null || { echo "the app died"; cat "$TMPDIR_SCENARIO/out.log"; exit 1; }
kill -TERM $pid
wait $pid
DRIVE
chmod +x "$tmp/drive.sh"
APP="$app" GRAB="$grab" OUT="$outdir" TMPDIR_SCENARIO="$tmp" ACCOUNT_X="${ACCOUNT_X:-16}" \
  ACCOUNT_Y="${ACCOUNT_Y:-42}" BADGE_Y="${BADGE_Y:-77}" \
  xvfb-run -a -n $(($$ % 700 + 210)) -s "-screen 0 1600x1000x24" "$tmp/drive.sh" || { cat "$tmp/web.log" | tail -20; exit 1; }
echo "scenario ran; pictures in $outdir"
