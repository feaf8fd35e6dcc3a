#!/usr/bin/env python3
"""Loopback stand-in for the routing, geocoding, completion and Overpass services (standard library only).

  python3 fake_geo_server.py --routes FILE
FILE is JSON: a list of {"path": PREFIX, "status": 200, "body": TEXT, "contentType": "application/json",
"delay": SECONDS, "times": N}. A request is answered by the first route whose PREFIX starts its path (query
included) and that has answered fewer than its "times" requests (any number without it); "body" may be replaced
by "bodyBytes": N for N bytes of "x". Unmatched paths get 404.
Prints "PORT <n>" once listening. Each request is logged on stderr as one line:
  REQ <method> <path> UA=<user agent> BODY=<request body, percent-decoded for form posts>
"""
import argparse, json, socket, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        text = body.decode("utf-8", "replace")
        if self.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
            text = urllib.parse.unquote_plus(text)
        sys.stderr.write("REQ %s %s UA=%s BODY=%s\n" % (method, self.path, self.headers.get("User-Agent", ""),
                                                        text.replace("\n", "\\n")))
        sys.stderr.flush()
        for route in self.server.routes:
            if self.path.startswith(route["path"]):
                with self.server.lock:
                    if "times" in route:
                        if route.get("answered", 0) >= route["times"]:
                            continue
                        route["answered"] = route.get("answered", 0) + 1
                time.sleep(route.get("delay", 0))
                out = b"x" * route["bodyBytes"] if "bodyBytes" in route else route.get("body", "").encode("utf-8")
                self.send_response(route.get("status", 200))
                self.send_header("Content-Type", route.get("contentType", "application/json"))
                self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                self.wfile.write(out)
                return
        out = b"not found\n"
        self.send_response(404)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    def do_GET(self):
        self.answer("GET")

    def do_POST(self):
        self.answer("POST")

    def log_message(self, fmt, *args):
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--host", default="127.0.0.1")
    a = ap.parse_args()
    with open(a.routes, encoding="utf-8") as f:
        routes = json.load(f)
    ThreadingHTTPServer.address_family = socket.AF_INET6 if ":" in a.host else socket.AF_INET
    ThreadingHTTPServer.daemon_threads = True
    srv = ThreadingHTTPServer((a.host, 0), Handler)
    srv.routes = routes
    srv.lock = threading.Lock()
    print("PORT", srv.server_address[1], flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
