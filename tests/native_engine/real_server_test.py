#!/usr/bin/env python3
"""The built whisper-server, started with the agent's command line and a tiny
random-weight model, answers the editor route's form with verbose JSON; and
the fake server answers in the same shape.

Environment: VARNET_WHISPER_SERVER (the built binary), VARNET_TEST_SUPPORT
(tests/support, for the model maker and the fake server)."""

import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import speech_server_harness as harness

SERVER = os.environ["VARNET_WHISPER_SERVER"]
SUPPORT = Path(os.environ["VARNET_TEST_SUPPORT"])


class RealServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="varnet-whisper-"))
        cls.model = cls.scratch / "ggml-tiny-random.bin"
        cls.wav = cls.scratch / "tone.wav"
        subprocess.run([sys.executable, str(SUPPORT / "make_tiny_whisper_ggml.py"), str(cls.model)], check=True)
        harness.make_wav(cls.wav, seconds=3)
        cls.port = harness.free_port()
        cls.log = cls.scratch / "server.log"
        cls.server = harness.start([SERVER, *harness.product_argv(cls.model, cls.port)], cls.log)
        try:
            harness.wait_listening(cls.server, cls.port, cls.log)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        harness.stop(cls.server)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def transcribe(self, language):
        return harness.post_form(self.port, self.wav, [*harness.PRODUCT_FORM, ("language", language)])

    def test_product_form_answers_verbose_json_with_timed_segments(self):
        cases = [("auto", None), ("pt", "portuguese"), ("portuguese", "portuguese"), ("es", "spanish")]
        for language, reported in cases:
            with self.subTest(language=language):
                status, headers, body = self.transcribe(language)
                self.assertEqual(status, 200, body[:300])
                self.assertEqual(headers["content-type"], "application/json")
                self.assertEqual(headers["access-control-allow-origin"], "*")
                answer = json.loads(body)
                self.assertEqual(answer["task"], "transcribe")
                self.assertAlmostEqual(answer["duration"], 3.0)
                if reported:
                    self.assertEqual(answer["language"], reported)
                self.assertIsInstance(answer["segments"], list)
                for segment in answer["segments"]:
                    self.assertIsInstance(segment["text"], str)
                    self.assertLessEqual(0.0, segment["start"])
                    self.assertLessEqual(segment["start"], segment["end"])
                    for word in segment["words"]:
                        self.assertLessEqual(word["start"], word["end"])

    def test_three_letter_language_codes_fail_with_500(self):
        # whisper.cpp knows "pt" and "portuguese" but not "por": the agent cannot pass the route's codes through.
        for language in ("por", "eng", "spa"):
            with self.subTest(language=language):
                status, _, body = self.transcribe(language)
                self.assertEqual(status, 500, body[:300])
        status, _, _ = self.transcribe("auto")
        self.assertEqual(status, 200, "the server must survive the failed requests")

    def test_form_without_file_is_a_400(self):
        status, _, body = harness.post_form(self.port, None, harness.PRODUCT_FORM)
        self.assertEqual((status, body), (400, b"Invalid request"))

    def test_preflight_of_a_page_is_allowed_from_any_origin(self):
        status, headers = options(self.port)
        self.assertEqual(status, 200)
        self.assertEqual(headers["access-control-allow-origin"], "*")
        self.assertEqual(headers["access-control-allow-headers"], "content-type, authorization")

    def test_fake_server_answers_in_the_same_shape(self):
        port = harness.free_port()
        log = self.scratch / "fake.log"
        fake = harness.start([sys.executable, str(SUPPORT / "fake_whisper_server.py"),
                              *harness.product_argv(self.model, port)], log)
        try:
            harness.wait_listening(fake, port, log)
            for language in ("auto", "pt"):
                with self.subTest(language=language):
                    real_answer = json.loads(self.transcribe(language)[2])
                    status, _, body = harness.post_form(
                        port, self.wav, [*harness.PRODUCT_FORM, ("language", language)])
                    self.assertEqual(status, 200)
                    fake_answer = json.loads(body)
                    if not real_answer["segments"]:
                        # Random weights may decode nothing; the members still have to match.
                        fake_answer["segments"] = []
                    self.assertEqual(harness.shape(fake_answer), harness.shape(real_answer))
                    self.assertEqual(list(fake_answer), list(real_answer), "members in the same order")
                    self.assertEqual(fake_answer["duration"], real_answer["duration"])
            self.assertEqual(options(port), options(self.port))
        finally:
            harness.stop(fake)


def options(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("OPTIONS", "/inference", headers={
            "Origin": "https://editor.example", "Access-Control-Request-Method": "POST"})
        response = connection.getresponse()
        response.read()
        keep = ("access-control-allow-origin", "access-control-allow-headers", "content-length")
        return response.status, {k.lower(): v for k, v in response.getheaders() if k.lower() in keep}
    finally:
        connection.close()


if __name__ == "__main__":
    unittest.main()
