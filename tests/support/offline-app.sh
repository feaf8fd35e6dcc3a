#!/bin/sh
# Prints the path of a copy of the app binary that keeps its web service on this machine: an Info.json next to the
# copy points the web and API addresses at a closed local port, so a test start never reaches the internet.
#   offline-app.sh APP DIR
set -eu
mkdir -p "$2/bin"
ln "$1" "$2/bin/orvex" 2>/dev/null || cp "$1" "$2/bin/orvex"
cat >"$2/bin/Info.json" <<'JSON'
{"OrvexWebBaseURL": "https://127.0.0.1:9", "OrvexWebApiBaseURL": "https://127.0.0.1:9/api"}
JSON
echo "$2/bin/orvex"
