#!/usr/bin/env python3
"""A scripted HTTP(S) server for the management programs' client tests.

Listens on 127.0.0.1 only. Each request is appended to the log file as one
JSON line: {"method", "path", "headers": {...}, "body"}. Answers come from the
script file, read anew on every request so a test can change it between
requests:

  {"routes": [{"method": "GET", "path": "/kbl/devices",
               "responses": [{"status": 200, "json": [...], "etag": "\"v1\"",
                              "headers": {...}, "raw": "text", "delay": 0.5}]}]}

A route matches on method and the path with its query. Its responses are
used in turn; the last one repeats. "json" is sent as application/json,
"raw" verbatim (so unparsable bodies can be served), neither gives an empty
body. With "etag", a request whose If-None-Match equals it gets 304 with no
body. A request with no route gets 404.

Usage: rest_test_server.py --script FILE --log FILE --ready FILE
                           [--cert FILE --key FILE]
The chosen port is written to the ready file once the server listens.
"""

import argparse
import http.server
import json
import os
import ssl
import threading
import time

counts = {}
counts_lock = threading.Lock()


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with counts_lock:
            with open(self.server.log_path, "a") as log:
                log.write(json.dumps(entry) + "\n")
        try:
            with open(self.server.script_path) as f:
                script = json.load(f)
        except (OSError, ValueError):
            script = {"routes": []}
        route = None
        for r in script.get("routes", []):
            if r.get("method", "GET") == self.command and r.get("path") == self.path:
                route = r
                break
        if route is None:
            return self._send(404, b"", {})
        key = (self.command, self.path)
        with counts_lock:
            n = counts.get(key, 0)
            counts[key] = n + 1
        responses = route.get("responses") or [{}]
        reply = responses[min(n, len(responses) - 1)]
        if reply.get("delay"):
            time.sleep(float(reply["delay"]))
        headers = dict(reply.get("headers", {}))
        etag = reply.get("etag")
        if etag:
            headers["ETag"] = etag
            if self.headers.get("If-None-Match") == etag:
                return self._send(304, b"", headers)
        if "json" in reply:
            payload = json.dumps(reply["json"]).encode()
            headers.setdefault("Content-Type", "application/json")
        else:
            payload = reply.get("raw", "").encode()
        return self._send(int(reply.get("status", 200)), payload, headers)

    def _send(self, status, payload, headers):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if status != 304:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if payload and self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = _answer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    server.script_path = args.script
    server.log_path = args.log
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = args.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
