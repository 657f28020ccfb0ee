#!/usr/bin/env python3
"""A stand-in for the service's extension API on loopback, for window tests:
the transcript upload routes (job creation, one chunk per window, completion),
the session refresh (the same token, valid for an hour), each request written
down, and one media file to download. Every answer
allows any origin, as the window's page calls it from its own scheme.

Usage: fake_extension_service.py --port-file FILE --record FILE [--media FILE] [--lifetime-s N]
  --record   one JSON line per request: {"method", "path", "session", "body"}
  --media    served at GET /media
"""

import json
import os
import re
import threading
import time

from fake_serving import QuietHandler, fake_arguments, serve_http

CORS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "GET, POST, PUT, OPTIONS",
    "Access-Control-Allow-Headers": "content-type, x-extension-session-id",
}
JOB_ID = "site-1"


def make_handler(options):
    lock = threading.Lock()

    class Handler(QuietHandler):
        def answer(self, status, body=b"", content_type="application/json"):
            self.send_response(status)
            for name, value in CORS.items():
                self.send_header(name, value)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def record(self):
            size = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(size) if size else b""
            try:
                body = json.loads(raw) if raw else None
            except ValueError:
                body = raw.decode("utf-8", "replace")
            line = {"method": self.command, "path": self.path,
                    "session": self.headers.get("x-extension-session-id"), "body": body}
            with lock, open(options.record, "a", encoding="utf-8") as out:
                out.write(json.dumps(line, ensure_ascii=False) + "\n")

        def do_OPTIONS(self):
            self.answer(204)

        def do_GET(self):
            if self.path == "/media" and options.media:
                with open(options.media, "rb") as media:
                    self.answer(200, media.read(), "application/octet-stream")
            else:
                self.answer(404, b'{"error":"not found"}')

        def do_POST(self):
            self.record()
            if self.path == "/api/extension/jobs":
                self.answer(200, json.dumps({"jobId": JOB_ID}).encode())
            elif self.path == "/api/extension/session/refresh":
                expires = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(time.time() + 3600))
                session = self.headers.get("x-extension-session-id")
                self.answer(200, json.dumps({"sessionId": session, "expiresAt": expires}).encode())
            elif re.fullmatch(r"/api/extension/jobs/[^/]+/complete", self.path):
                self.answer(200, b"{}")
            else:
                self.answer(404, b'{"error":"not found"}')

        def do_PUT(self):
            self.record()
            if re.fullmatch(r"/api/extension/jobs/[^/]+/chunks/\d+", self.path):
                self.answer(200, b"{}")
            else:
                self.answer(404, b'{"error":"not found"}')

    return Handler


def main():
    parser = fake_arguments()
    parser.add_argument("--record", required=True)
    parser.add_argument("--media")
    options = parser.parse_args()
    serve_http(make_handler(options), options)


if __name__ == "__main__":
    main()
