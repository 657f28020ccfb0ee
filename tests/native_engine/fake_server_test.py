#!/usr/bin/env python3
"""The fake speech server keeps its contract: the real server's command line
and answers, records of what it was given, and each failure mode.

Environment: VARNET_TEST_SUPPORT (tests/support)."""

import hashlib
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import speech_server_harness as harness

FAKE = Path(os.environ["VARNET_TEST_SUPPORT"]) / "fake_whisper_server.py"
FOUR_MIB = 4 * 1024 * 1024


class FakeServer:
    """One fake on a port of its own choosing, with its records in a scratch folder."""

    def __init__(self, scratch, *fake_options, argv=None):
        self.scratch = scratch
        self.port_file = scratch / "port"
        self.port_file.unlink(missing_ok=True)
        self.argv_file = scratch / "argv.json"
        self.requests_file = scratch / "requests.jsonl"
        self.log = scratch / "fake.log"
        self.argv = argv or harness.product_argv(scratch / "model.bin", 0)
        self.process = harness.start(
            [sys.executable, str(FAKE), *self.argv, f"--fake-port-file={self.port_file}",
             f"--fake-record-argv={self.argv_file}", f"--fake-record-requests={self.requests_file}",
             *fake_options], self.log)
        self.port = self._read_port()

    def _read_port(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.process.poll() is None:
            if self.port_file.exists():
                return int(self.port_file.read_text())
            time.sleep(0.02)
        return None

    def requests(self):
        return [json.loads(line) for line in self.requests_file.read_text(encoding="utf-8").splitlines()]

    def stop(self):
        harness.stop(self.process)


class FakeServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shared = Path(tempfile.mkdtemp(prefix="varnet-fake-whisper-"))
        cls.wav = cls.shared / "clip.wav"
        harness.make_wav(cls.wav, seconds=2)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, ignore_errors=True)

    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(dir=self.shared))
        (self.scratch / "model.bin").write_bytes(b"model")

    def fake(self, *fake_options, argv=None):
        server = FakeServer(self.scratch, *fake_options, argv=argv)
        self.addCleanup(server.stop)
        self.assertIsNotNone(server.port, server.log.read_text())
        return server

    def transcribe(self, server, language="auto"):
        return harness.post_form(server.port, self.wav, [*harness.PRODUCT_FORM, ("language", language)])

    def test_records_the_command_line_and_the_form_in_order(self):
        server = self.fake()
        status, _, _ = self.transcribe(server, language="pt")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(server.argv_file.read_text()), server.argv, "no --fake- option recorded")
        (request,) = server.requests()
        self.assertEqual((request["method"], request["path"]), ("POST", "/inference"))
        parts = request["parts"]
        self.assertEqual([(p["name"], p.get("value")) for p in parts],
                         [("file", None), *harness.PRODUCT_FORM, ("language", "pt")])
        self.assertEqual((parts[0]["filename"], parts[0]["content_type"]), ("editor-window.wav", "audio/wav"))
        self.assertEqual(parts[0]["sha256"], hashlib.sha256(self.wav.read_bytes()).hexdigest())

    def test_verbose_json_carries_the_text_timed_over_the_clip(self):
        server = self.fake("--fake-text", "olá mundo|tudo bem")
        status, headers, body = self.transcribe(server)
        self.assertEqual((status, headers["content-type"]), (200, "application/json"))
        self.assertEqual(headers["access-control-allow-origin"], "*")
        answer = json.loads(body)
        self.assertEqual((answer["task"], answer["language"], answer["duration"]),
                         ("transcribe", "portuguese", 2.0))
        self.assertEqual(answer["text"], " olá mundo\n tudo bem\n")
        self.assertEqual([(s["id"], s["text"], s["start"], s["end"]) for s in answer["segments"]],
                         [(0, " olá mundo", 0.0, 1.0), (1, " tudo bem", 1.0, 2.0)])
        self.assertEqual([w["word"] for w in answer["segments"][0]["words"]], [" olá", " mundo"])

    def test_languages_as_the_real_server_takes_them(self):
        server = self.fake("--fake-language", "english")
        cases = [("auto", 200, "english"), ("pt", 200, "portuguese"), ("spanish", 200, "spanish"),
                 ("por", 500, None), ("eng", 500, None)]
        for language, status, reported in cases:
            with self.subTest(language=language):
                got_status, _, body = self.transcribe(server, language)
                self.assertEqual(got_status, status, body[:200])
                if reported:
                    self.assertEqual(json.loads(body)["language"], reported)

    def test_a_form_without_audio_is_refused_like_the_real_one(self):
        server = self.fake()
        cases = [("no file part", None), ("not a WAV", self.scratch / "model.bin")]
        for label, file_path in cases:
            with self.subTest(label):
                status, _, body = harness.post_form(server.port, file_path, harness.PRODUCT_FORM)
                self.assertEqual((status, body), (400, b"Invalid request"))

    def test_failure_answers_by_mode(self):
        cases = [
            ("error-500", [], 500, lambda a: a == {"error": "failed to process audio"}),
            ("error-200", [], 200, lambda a: "error" in a and "segments" not in a),
            ("huge", [], 200, lambda a: isinstance(a["segments"], list)),
        ]
        for mode, options, status, check in cases:
            with self.subTest(mode=mode):
                server = self.fake(f"--fake-mode={mode}", *options)
                got_status, _, body = self.transcribe(server)
                self.assertEqual(got_status, status)
                self.assertTrue(check(json.loads(body)), body[:200])
                server.stop()

    def test_huge_answers_have_the_size_asked_declared_or_chunked(self):
        cases = [([], FOUR_MIB + 1, str(FOUR_MIB + 1)), (["--fake-chunked"], FOUR_MIB + 1, None),
                 (["--fake-huge-bytes", str(FOUR_MIB)], FOUR_MIB, str(FOUR_MIB))]
        for options, size, declared in cases:
            with self.subTest(options=options):
                server = self.fake("--fake-mode=huge", *options)
                status, headers, body = self.transcribe(server)
                self.assertEqual((status, len(body), headers.get("content-length")), (200, size, declared))
                json.loads(body)
                server.stop()

    def test_preflight_and_health(self):
        server = self.fake()
        cases = [("OPTIONS", "/inference", 200, b""), ("GET", "/health", 200, b'{"status":"ok"}'),
                 ("GET", "/other", 404, b"File Not Found (/other)")]
        for method, path, status, body in cases:
            with self.subTest(method=method, path=path):
                got_status, headers, got_body = request(server.port, method, path)
                self.assertEqual((got_status, got_body), (status, body))
                self.assertEqual(headers["access-control-allow-origin"], "*")

    def test_exits_at_once_when_told_or_without_a_model(self):
        cases = [("exit mode", ["--fake-mode=exit"], None),
                 ("missing model", [], harness.product_argv(self.scratch / "absent.bin", 0))]
        for label, options, argv in cases:
            with self.subTest(label):
                server = FakeServer(self.scratch, *options, argv=argv)
                self.addCleanup(server.stop)
                self.assertEqual(server.process.wait(timeout=10), 3)
                self.assertIsNone(server.port)
                self.assertEqual(json.loads(server.argv_file.read_text()), server.argv)

    def test_late_listen_opens_the_port_only_after_the_delay(self):
        port = harness.free_port()
        log = self.scratch / "late.log"
        started = time.monotonic()
        process = harness.start([sys.executable, str(FAKE), *harness.product_argv(self.scratch / "model.bin", port),
                                 "--fake-listen-delay-ms=1000"], log)
        self.addCleanup(harness.stop, process)
        self.assertFalse(harness.probe(port), "listening before the delay")
        harness.wait_listening(process, port, log)
        self.assertGreaterEqual(time.monotonic() - started, 1.0)

    def test_stall_accepts_and_never_answers(self):
        server = self.fake("--fake-mode=stall")
        with socket.create_connection(("127.0.0.1", server.port), timeout=1) as connection:
            connection.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
            with self.assertRaises(socket.timeout):
                connection.recv(1)
        with self.assertRaises(AssertionError):
            harness.post_form(server.port, self.wav, harness.PRODUCT_FORM, timeout_s=1)

    def test_a_launcher_starts_the_fake_in_place_of_the_real_server(self):
        launcher = self.scratch / "native-whisper" / "whisper-server"
        launcher.parent.mkdir()
        port = harness.free_port()
        argv_file = self.scratch / "launched-argv.json"
        subprocess.run([sys.executable, str(FAKE), f"--fake-write-launcher={launcher}",
                        f"--fake-record-argv={argv_file}", "--fake-text=oi"], check=True)
        self.assertTrue(launcher.read_bytes().startswith(b"#!"))
        argv = harness.product_argv(self.scratch / "model.bin", port)
        process = harness.start([str(launcher), *argv], self.scratch / "launched.log")
        self.addCleanup(harness.stop, process)
        harness.wait_listening(process, port, self.scratch / "launched.log")
        self.assertEqual(json.loads(argv_file.read_text()), argv)
        status, _, body = harness.post_form(port, self.wav, harness.PRODUCT_FORM)
        self.assertEqual((status, json.loads(body)["text"]), (200, " oi\n"))

    def test_ends_with_its_parent(self):
        pid_file = self.scratch / "pid"
        shell = subprocess.run(
            ["sh", "-c", '"$0" "$1" -m "$2" --port 0 --fake-pid-file="$3" >/dev/null 2>&1 &'
                         ' while [ ! -s "$3" ]; do sleep 0.05; done',
             sys.executable, str(FAKE), str(self.scratch / "model.bin"), str(pid_file)], timeout=10)
        self.assertEqual(shell.returncode, 0)
        pid = int(pid_file.read_text())
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and alive(pid):
            time.sleep(0.05)
        self.assertFalse(alive(pid), "the fake outlived its parent")


def request(port, method, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request(method, path)
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        connection.close()


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie left for its new parent to reap counts as gone.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


if __name__ == "__main__":
    unittest.main()
