#!/usr/bin/env python3
"""Builds the downloads that the tool installers fetch in tests.

Usage: make_tool_fixtures.py FOLDER  -> the files, plus digests.txt ("name digest" lines)
"""
import hashlib
import io
import os
import sys
import tarfile
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def program(text, size=0):
    body = ("#!/bin/sh\n" + text + "\nexit 0\n").encode()
    return body + b"#" * max(0, size - len(body))


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def tar_xz(name, members):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:xz") as archive:
        for path, data in members.items():
            info = tarfile.TarInfo(path)
            info.size = len(data)
            info.mode = 0o755
            archive.addfile(info, io.BytesIO(data))
    write(name, buffer.getvalue())


def zip_file(name, members, links=()):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for path, data in members:
            archive.writestr(path, data)
        for path, target in links:
            info = zipfile.ZipInfo(path)
            info.external_attr = (0o120777 << 16)
            archive.writestr(info, target)
    write(name, buffer.getvalue())


write("yt-dlp", program("echo fake yt-dlp"))
tar_xz("ffmpeg.tar.xz", {
    "ffmpeg-n7-linux64/bin/ffmpeg": program("echo fake ffmpeg"),
    "ffmpeg-n7-linux64/bin/ffprobe": program("echo fake ffprobe"),
    "ffmpeg-n7-linux64/doc/ffmpeg.txt": b"docs",
})
tar_xz("ffmpeg-no-ffprobe.tar.xz", {"ffmpeg-n7-linux64/bin/ffmpeg": program("echo fake ffmpeg")})

cli = program("echo fake TwitchDownloaderCLI", 70000)
good = [("TwitchDownloaderCLI", cli), ("COPYRIGHT.txt", b"copyright"), ("THIRD-PARTY-LICENSES.txt", b"licenses"),
        ("README.md", b"ignored")]
zip_file("td-good.zip", good)
zip_file("td-missing.zip", [m for m in good if m[0] != "COPYRIGHT.txt"])
zip_file("td-duplicate.zip", good + [("twitchdownloadercli", cli)])
zip_file("td-link.zip", [m for m in good if m[0] != "COPYRIGHT.txt"], links=[("COPYRIGHT.txt", "/etc/passwd")])
zip_file("td-small.zip", [("TwitchDownloaderCLI", program("tiny"))] + good[1:])
zip_file("td-subfolder.zip", good + [("docs/readme.txt", b"x")])

with open(os.path.join(out, "digests.txt"), "w") as listing:
    for name in sorted(os.listdir(out)):
        if name == "digests.txt":
            continue
        with open(os.path.join(out, name), "rb") as f:
            listing.write("%s %s\n" % (name, hashlib.sha256(f.read()).hexdigest()))
