# Sourced (`. "$here/fake-web-service.sh"`) by the scenarios that run the real binary against the fake web service;
# `here` is this folder.
# start_fake_web_service DIR: starts the fake on a free loopback port, its output in DIR; sets `web` (its pid) and
# `base` (its URL), or says why and exits 1.
start_fake_web_service() {
  /usr/bin/python3 "$here/webservice/fake_web_service.py" --port 0 >"$1/web.out" 2>"$1/web.log" &
  web=$!
  _i=0
  while ! grep -q '^PORT ' "$1/web.out" && [ $_i -lt 200 ]; do sleep 0.1; _i=$((_i + 1)); done
  _port=$(sed -n 's/^PORT //p' "$1/web.out")
  [ -n "$_port" ] || { echo "fake web service did not start"; cat "$1/web.log"; exit 1; }
  base="http://127.0.0.1:$_port"
}
