#!/usr/bin/env python3
"""Hostile clients of the local API for bench/api_faults.sh: IDLE connections
that send nothing, and SLOW ones that trickle a request head one byte a
second and never finish it. Runs until killed; a connection the server
closes is opened again, so the pressure stays."""

import resource
import selectors
import socket
import sys
import time

port, idle_count, slow_count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

HEAD = b"GET /v1/jobs/bench HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 100000
selector = selectors.DefaultSelector()
clients = {}  # socket -> (kind, bytes sent)


def open_one(kind):
    try:
        client = socket.create_connection(("127.0.0.1", port), timeout=2)
    except OSError:
        return
    client.setblocking(False)
    clients[client] = [kind, 0]
    selector.register(client, selectors.EVENT_READ)


def close(client):
    selector.unregister(client)
    clients.pop(client, None)
    client.close()


for i in range(max(idle_count, slow_count)):
    if i < idle_count:
        open_one("idle")
    if i < slow_count:
        open_one("slow")

while True:
    started = time.monotonic()
    # Whatever the server answered (503) or closed: drop it and come back.
    for key, _ in selector.select(timeout=0):
        client = key.fileobj
        try:
            data = client.recv(65536)
        except OSError:
            data = b""
        if not data:
            kind = clients[client][0]
            close(client)
            open_one(kind)
    for client, state in list(clients.items()):
        if state[0] == "slow" and state[1] < len(HEAD):
            try:
                state[1] += client.send(HEAD[state[1]:state[1] + 1])
            except OSError:
                close(client)
                open_one("slow")
    time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
