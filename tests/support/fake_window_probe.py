#!/usr/bin/env python3
"""The channel between a window test and the probe in the test build of the
page, on loopback: the page takes its next step from GET /step (the file
step.json of the folder, {} without one) and posts what it saw to POST
/report (a line of reports.jsonl); GET /manifest.json offers a newer
version, so that the window shows its update button. Every answer allows
any origin, as the page calls it from its own scheme.

Usage: fake_window_probe.py --port-file FILE --dir FOLDER [--lifetime-s N]
"""

import json
import os
import threading

from fake_serving import QuietHandler, fake_arguments, serve_http

MANIFEST = {"version": "0.2.0", "downloadUrl": "https://orlenta-varnet-releases.objectstore.example/setup-0.2.0.exe"}


def make_handler(folder):
    lock = threading.Lock()

    class Handler(QuietHandler):
        def answer(self, status, body):
            self.send_response(status)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Access-Control-Allow-Headers", "content-type")
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_OPTIONS(self):
            self.answer(204, b"")

        def do_GET(self):
            if self.path == "/step":
                step = os.path.join(folder, "step.json")
                self.answer(200, open(step, "rb").read() if os.path.exists(step) else b"{}")
            elif self.path == "/manifest.json":
                self.answer(200, json.dumps(MANIFEST).encode())
            else:
                self.answer(404, b"{}")

        def do_POST(self):
            size = int(self.headers.get("Content-Length") or 0)
            report = json.loads(self.rfile.read(size) or b"{}")
            with lock, open(os.path.join(folder, "reports.jsonl"), "a", encoding="utf-8") as out:
                out.write(json.dumps(report, ensure_ascii=False) + "\n")
            self.answer(200, b"{}")

    return Handler


def main():
    parser = fake_arguments()
    parser.add_argument("--dir", required=True)
    options = parser.parse_args()
    os.makedirs(options.dir, exist_ok=True)
    serve_http(make_handler(options.dir), options)


if __name__ == "__main__":
    main()
