#!/usr/bin/env python3
"""A DNS server on 127.0.0.1:53 that never answers, as a dead one on an
offline machine: each name asked is written down, a line each, and the
asking program waits out its own time limit.

Usage: silent_resolver.py --record FILE --ready FILE
  --ready  created once the server listens
"""

import argparse
import socket


def asked_name(query):
    """The question's name, from the labels after the 12-byte header."""
    labels, at = [], 12
    while at < len(query) and query[at]:
        labels.append(query[at + 1 : at + 1 + query[at]].decode("latin-1"))
        at += 1 + query[at]
    return ".".join(labels)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--ready", required=True)
    options = parser.parse_args()
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))
    with open(options.record, "a", encoding="utf-8", buffering=1) as record:
        open(options.ready, "w", encoding="utf-8").close()
        while True:
            query, _ = server.recvfrom(4096)
            record.write(asked_name(query) + "\n")


if __name__ == "__main__":
    main()
