#!/usr/bin/env python3
"""A Kick VOD on loopback for tests of the interface's Kick download: serves
the files of a folder (a master playlist and a rendition's playlist and
segments) with CORS open to any origin. While the --hold-file exists, the
segments from --hold-from on are held back (the request waits), so a test
can stop a download part-way without a timer.

  --root DIR        the folder served
  --port-file FILE  the port listened on, once listening
  --record FILE     one line per request: its path
  --hold-file FILE  see above
  --hold-from N     first held segment index (12)
  --lifetime-s N    exit after N seconds at the latest (300); also exits when its parent ends
"""

import os
import re
import threading
import time

from fake_serving import QuietHandler, fake_arguments, serve_http


def make_handler(options):
    lock = threading.Lock()

    class Handler(QuietHandler):
        def do_GET(self):
            path = self.path.split("?", 1)[0]
            with lock, open(options.record, "a", encoding="utf-8") as out:
                out.write(path + "\n")
            segment = re.fullmatch(r"/[^/]+/(\d+)\.ts", path)
            while segment and int(segment.group(1)) >= options.hold_from and os.path.exists(options.hold_file):
                time.sleep(0.05)
            full = os.path.realpath(os.path.join(options.root, path.lstrip("/")))
            if not full.startswith(os.path.realpath(options.root) + os.sep) or not os.path.isfile(full):
                return self.answer(404, b"not found")
            with open(full, "rb") as source:
                self.answer(200, source.read())

        def answer(self, status, body):
            try:
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

    return Handler


def main():
    parser = fake_arguments()
    parser.add_argument("--root", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--hold-file", default="")
    parser.add_argument("--hold-from", type=int, default=12)
    options = parser.parse_args()
    serve_http(make_handler(options), options)


if __name__ == "__main__":
    main()
