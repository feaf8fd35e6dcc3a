#!/usr/bin/python3
"""The one fake of the app's web service, for every test that talks to it.

  /usr/bin/python3 fake_web_service.py [--host 127.0.0.1] [--port 0]

Prints one line "PORT <n>" on stdout once it listens (port 0 picks a free one), then serves until killed.

Routes live in one module per area, next to this file: every routes_*.py is loaded at start and its
register(service) adds its routes with service.route(METHOD, "/path/{param}", handler). A handler is called as
handler(request, state) where `state` is the area's own dict (kept between requests, set by tests) and returns
(status, body) or (status, body, headers); a dict or list body is sent as JSON, bytes and str as they are.
A new area adds its own file; nothing here needs editing.

Control paths for the test (never recorded):
  GET    /_control/requests           every request so far: method, path, query, headers, body (text), json (or null)
  DELETE /_control/requests           forgets them
  GET    /_control/state/<area>       the area's state
  PUT    /_control/state/<area>       replaces the area's state with the JSON body
  PATCH  /_control/state/<area>       merges the JSON body's top-level keys into it
  POST   /_control/reset              every area's state and the request log back to empty
Any handler may also be made slow or broken from the state: "_delay" (seconds before answering), "_drop"
(close without answering) and "_cut" (announce the whole answer, send half its body, close) in an area's state
apply to all of its routes. A handler that returns None closes the connection without an answer, after it has
had the request.
"""
import argparse
import glob
import importlib.util
import json
import os
import re
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

CONTROL = "/_control/"


class Request:
    def __init__(self, method, target, headers, body):
        parts = urlsplit(target)
        self.method = method
        self.path = parts.path
        self.query = {k: v[-1] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
        self.headers = {k.lower(): v for k, v in headers.items()}
        self.body = body
        self.params = {}
        try:
            self.json = json.loads(body) if body else None
        except ValueError:
            self.json = None

    def record(self):
        return {"method": self.method, "path": self.path, "query": self.query, "headers": self.headers,
                "body": self.body.decode("utf-8", "replace"), "json": self.json, "time": time.time()}


class Service:
    def __init__(self):
        self.lock = threading.Lock()
        self.routes = []  # (method, compiled pattern, area, handler)
        self.states = {}
        self.requests = []
        self.area = None

    def route(self, method, pattern, handler):
        regex = "^" + re.sub(r"\{(\w+)\}", r"(?P<\1>[^/]+)", pattern) + "$"
        self.routes.append((method.upper(), re.compile(regex), self.area, handler))

    def state(self, area):
        return self.states.setdefault(area, {})

    def load_areas(self, folder):
        for path in sorted(glob.glob(os.path.join(folder, "routes_*.py"))):
            area = os.path.basename(path)[len("routes_"):-len(".py")]
            spec = importlib.util.spec_from_file_location("routes_" + area, path)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            self.area = area
            module.register(self)
            self.area = None

    def find(self, method, path):
        allowed = False
        for m, regex, area, handler in self.routes:
            match = regex.match(path)
            if match:
                if m == method:
                    return area, handler, match.groupdict()
                allowed = True
        return None, None, allowed


SERVICE = Service()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def send(self, status, body=None, headers=None, cut=False):
        headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            data = json.dumps(body).encode()
            headers.setdefault("Content-Type", "application/json")
        elif isinstance(body, str):
            data = body.encode()
            headers.setdefault("Content-Type", "text/plain; charset=utf-8")
        else:
            data = body or b""
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data[:len(data) // 2] if cut else data)
        if cut:
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)

    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        request = Request(self.command, self.path, self.headers, body)
        if request.path.startswith(CONTROL):
            return self.control(request)
        with SERVICE.lock:
            SERVICE.requests.append(request.record())
        area, handler, found = SERVICE.find(request.method, request.path)
        if handler is None:
            return self.send(405 if found else 404, {"error": "method not allowed" if found else "not found"})
        request.params = found
        with SERVICE.lock:
            state = SERVICE.state(area)
            delay, drop, cut = state.get("_delay", 0), state.get("_drop", False), state.get("_cut", False)
        if delay:
            time.sleep(float(delay))
        if drop:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        try:
            answer = handler(request, state)
        except Exception as e:  # a broken handler is a test bug: make it loud, not a hang
            sys.stderr.write("handler error: %r\n" % (e,))
            return self.send(500, {"error": "fake handler failed", "detail": repr(e)})
        if answer is None:
            # The handler had the request and closes without answering, as a server that went away does.
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send(*answer, cut=bool(cut))

    def control(self, request):
        what = request.path[len(CONTROL):]
        with SERVICE.lock:
            if what == "requests" and request.method == "GET":
                return self.send(200, SERVICE.requests)
            if what == "requests" and request.method == "DELETE":
                SERVICE.requests.clear()
                return self.send(204)
            if what == "reset" and request.method == "POST":
                SERVICE.requests.clear()
                for state in SERVICE.states.values():
                    state.clear()
                return self.send(204)
            if what.startswith("state/"):
                state = SERVICE.state(what[len("state/"):])
                if request.method == "GET":
                    return self.send(200, state)
                if request.method in ("PUT", "PATCH") and isinstance(request.json, dict):
                    if request.method == "PUT":
                        state.clear()
                    state.update(request.json)
                    return self.send(200, state)
        return self.send(400, {"error": "bad control request"})

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))


class Server(ThreadingHTTPServer):
    daemon_threads = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    SERVICE.load_areas(os.path.dirname(os.path.abspath(__file__)))
    Server.address_family = socket.AF_INET6 if ":" in a.host else socket.AF_INET
    server = Server((a.host, a.port), Handler)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
