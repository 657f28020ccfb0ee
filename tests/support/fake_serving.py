"""Serving for the Python fakes of the tests: a loopback server on a free
port, written into a file once it listens, that ends with the process that
started it or after its lifetime, whichever comes first."""

import os
import threading
import time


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
