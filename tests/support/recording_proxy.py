#!/usr/bin/env python3
"""A forward HTTP proxy on loopback that writes down every request it is
given, in absolute form or as a CONNECT tunnel. A request for a loopback host
is answered 502, as a real proxy on another machine cannot reach the user's
loopback; every other host is reached at --outside, a loopback server that
stands in for the outside world, so tests never leave the machine.

Usage: recording_proxy.py --port-file FILE --record FILE --outside PORT [--lifetime-s N]
  --record  one JSON line per request: {"method", "target", "host", "loopback"}
"""

import ipaddress
import json
import socket
import socketserver
import threading
from urllib.parse import urlsplit

from fake_serving import fake_arguments, serve_until_parent_ends

HEAD_LIMIT = 65536


def is_loopback(host):
    host = host.strip("[]").lower()
    if host == "localhost" or host.endswith(".localhost"):
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(4096)
        if not piece or len(data) > HEAD_LIMIT:
            return None, b""
        data += piece
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def relay(client, upstream):
    back = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
    back.start()
    pipe(client, upstream)
    back.join()


def make_handler(options):
    lock = threading.Lock()

    def record(method, target, host):
        line = {"method": method, "target": target, "host": host, "loopback": is_loopback(host)}
        with lock, open(options.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(line) + "\n")

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            client = self.request
            head, rest = read_head(client)
            if head is None:
                return
            lines = head.split("\r\n")
            method, target, version = lines[0].split(" ", 2)
            host = target.rsplit(":", 1)[0] if method == "CONNECT" else (urlsplit(target).hostname or "")
            record(method, target, host)
            if is_loopback(host):
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            upstream = socket.create_connection(("127.0.0.1", options.outside))
            with upstream:
                if method == "CONNECT":
                    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                else:
                    parts = urlsplit(target)
                    path = (parts.path or "/") + ("?" + parts.query if parts.query else "")
                    fields = [f for f in lines[1:] if not f.lower().startswith(("connection:", "proxy-connection:"))]
                    upstream.sendall(
                        "\r\n".join([f"{method} {path} {version}", *fields, "Connection: close", "", ""]).encode("latin-1")
                    )
                upstream.sendall(rest)
                relay(client, upstream)

    return Handler


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = fake_arguments()
    parser.add_argument("--record", required=True)
    parser.add_argument("--outside", type=int, required=True)
    options = parser.parse_args()
    open(options.record, "a", encoding="utf-8").close()
    server = Server(("127.0.0.1", 0), make_handler(options))
    serve_until_parent_ends(server, options.port_file, options.lifetime_s)


if __name__ == "__main__":
    main()
