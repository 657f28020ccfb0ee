#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1 with a certificate of a test CA.

Usage: https_fixture_server.py FOLDER CERT KEY
Prints the port on the first line of stdout, then serves until killed.
  /files/NAME            the file
  /redirect-http/NAME    302 to the same file over plain http
  /redirect/NAME         302 to /files/NAME
  /stall/NAME            sends the headers, then nothing
  /status/CODE           answers CODE
"""
import http.server
import os
import ssl
import sys
import threading
import time

folder, cert, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_file(self, name):
        path = os.path.join(folder, os.path.basename(name))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        kind, _, name = self.path.lstrip("/").partition("/")
        if kind == "files":
            self.send_file(name)
        elif kind == "redirect":
            self.redirect("https://127.0.0.1:%d/files/%s" % (self.server.server_port, name))
        elif kind == "redirect-http":
            self.redirect("http://127.0.0.1:%d/files/%s" % (self.server.server_port, name))
        elif kind == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(3600)
        elif kind == "status":
            self.send_error(int(name))
        else:
            self.send_error(404)

    def redirect(self, target):
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_port, flush=True)
server.serve_forever()
