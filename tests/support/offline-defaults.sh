#!/bin/sh
# Writes the settings file of a test start into CONFIG_HOME: no device tools started, every map service, the helper-app
# listing and the tiles on a closed local port, so the start never reaches beyond this machine. EXTRA (JSON members,
# comma-led) adds settings of the test's own.
#   offline-defaults.sh CONFIG_HOME [EXTRA]
set -eu
mkdir -p "$1/com.kestrand.Orvex"
cat >"$1/com.kestrand.Orvex/defaults.json" <<JSON
{"autoDetectSimulators": false, "autoDetectPhysicalDevices": false,
 "map.tiles.standardURL": "http://127.0.0.1:9/{z}/{x}/{y}.png", "map.tiles.satelliteURL": "http://127.0.0.1:9/sat/{z}/{x}/{y}.png",
 "map.tiles.hybridLabelsURL": "http://127.0.0.1:9/labels/{z}/{x}/{y}.png", "map.services.directionsURL": "http://127.0.0.1:9",
 "map.services.geocoderURL": "http://127.0.0.1:9", "map.services.completionURL": "http://127.0.0.1:9",
 "map.services.overpassURL": "http://127.0.0.1:9/api/interpreter",
 "TovrinUpdate.releaseURL": "https://127.0.0.1:9/releases/latest"${2:-}}
JSON
