#!/bin/sh
# Writes routes.json holding one stored route, 河濱夜跑 (two waypoints joined by a road of five points), into the data
# folder DIR, for the desktop scenarios that open, play or edit a saved route.
#   riverside-route.sh DIR
set -eu
mkdir -p "$1"
cat >"$1/routes.json" <<'JSON'
[{"id": "01JAAAAAAAAAAAAAAAAAAAAAAA", "name": "河濱夜跑", "movementMode": "Car", "speed": 150,
  "isLooping": false, "isReversed": false, "isReturnToStart": false, "createdAt": 700000000, "updatedAt": 700000000,
  "navigationSegments": [{"id": "01JAAAAAAAAAAAAAAAAAAAAAS1", "fromWaypointId": "01JAAAAAAAAAAAAAAAAAAAAAA1",
    "toWaypointId": "01JAAAAAAAAAAAAAAAAAAAAAA2", "coordinates": [
      {"latitude": 25.0478, "longitude": 121.5170}, {"latitude": 25.0500, "longitude": 121.5175},
      {"latitude": 25.0530, "longitude": 121.5230}, {"latitude": 25.0570, "longitude": 121.5250},
      {"latitude": 25.0600, "longitude": 121.5300}]}],
  "totalDistanceMeters": 0, "isShared": false,
  "waypoints": [
    {"id": "01JAAAAAAAAAAAAAAAAAAAAAA1", "name": "起點", "type": "waypoint",
     "coordinate": {"latitude": 25.0478, "longitude": 121.5170}},
    {"id": "01JAAAAAAAAAAAAAAAAAAAAAA2", "name": "終點", "type": "waypoint",
     "coordinate": {"latitude": 25.0600, "longitude": 121.5300}}]}]
JSON
