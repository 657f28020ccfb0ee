"""Serving for the Python fakes of the tests: a loopback server on a free
port, written into a file once it listens, that ends with the process that
started it or after its lifetime, whichever comes first; the options every
fake takes for that, and the HTTP handler they start from."""

import argparse
import http.server
import os
import threading
import time


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1 with kept-alive connections, and no log line per request."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass


def fake_arguments():
    """A parser with --port-file and --lifetime-s; each fake adds its own options."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime-s", type=float, default=300)
    return parser


def serve_http(handler, options):
    """Serves `handler` on a free loopback port until the parent ends or the lifetime is over."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    serve_until_parent_ends(server, options.port_file, options.lifetime_s)


def serve_until_parent_ends(server, port_file, lifetime_s):
    parent = os.getppid()

    def watch():
        end = time.monotonic() + lifetime_s
        while time.monotonic() < end and os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    with open(port_file + ".tmp", "w", encoding="utf-8") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()
