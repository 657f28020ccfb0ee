#!/usr/bin/env python3
"""Samples the window's store for the window tests that watch it fill: every
--every-s seconds, one JSON line with the time, the bytes of every file under
--folder and those bytes by Kick video (files named "kick-<video>-...", for
videos whose ids have no dash), until its parent ends. A file that goes while it is walked counts as gone.

Usage: store_sampler.py --folder DIR --record FILE [--every-s S]
"""

import argparse
import json
import os
import re
import time

VIDEO = re.compile(r"kick-([A-Za-z0-9]+)-")


def sample(folder):
    total = 0
    videos = {}
    for directory, _, files in os.walk(folder):
        for name in files:
            try:
                size = os.lstat(os.path.join(directory, name)).st_size
            except FileNotFoundError:
                continue
            total += size
            match = VIDEO.match(name)
            if match:
                videos[match.group(1)] = videos.get(match.group(1), 0) + size
    return total, videos


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--every-s", type=float, default=0.1)
    options = parser.parse_args()
    parent = os.getppid()
    with open(options.record, "a", encoding="utf-8") as out:
        while os.getppid() == parent:
            total, videos = sample(options.folder)
            out.write(json.dumps({"t": time.time(), "bytes": total, "videos": videos}) + "\n")
            out.flush()
            time.sleep(options.every_s)


if __name__ == "__main__":
    main()
