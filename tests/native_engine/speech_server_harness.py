"""Starting, probing and calling a speech server (the real whisper-server or
the fake one) from the tests, the way the agent does: a TCP probe of 100 ms
per round, and the multipart form of the editor route sent by curl."""

import ctypes
import os
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

PR_SET_PDEATHSIG = 1
CURL = os.environ.get("VARNET_CURL", "curl")
FFMPEG = os.environ.get("VARNET_FFMPEG", "ffmpeg")

# The editor route's form, in its order; the file part comes first.
PRODUCT_FORM = [
    ("response_format", "verbose_json"),
    ("temperature", "0"),
    ("temperature_inc", "0"),
    ("suppress_nst", "true"),
    ("no_speech_thold", "0.4"),
    ("word_timestamps", "true"),
]


def product_argv(model, port):
    """The agent's 16 arguments, with a test port in place of 17843."""
    return ["-m", str(model), "--host", "127.0.0.1", "--port", str(port), "-l", "auto", "-fa",
            "-mc", "-1", "-ml", "256", "-sow", "-lpt", "-3.0"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _die_with_test():
    # A test killed by ctest's time limit must not leave a listener behind.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start(argv, log_path):
    with open(log_path, "wb") as log:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True, preexec_fn=_die_with_test)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait(timeout=10)


def probe(port, timeout_s=0.1):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout_s):
            return True
    except OSError:
        return False


def wait_listening(process, port, log_path, rounds=100):
    """Up to `rounds` probes 100 ms apart, as the agent waits; fails early when the server exits."""
    for _ in range(rounds):
        if probe(port):
            return
        if process.poll() is not None:
            break
        time.sleep(0.1)
    tail = Path(log_path).read_text(errors="replace")[-3000:]
    raise AssertionError(f"server did not listen on {port} (exit {process.poll()}); its log ends:\n{tail}")


def post_form(port, wav_path, fields, filename="editor-window.wav", timeout_s=60, path="/inference"):
    """POST a multipart form with curl; returns (status, headers with lower-case names, body bytes)."""
    with tempfile.TemporaryDirectory() as scratch:
        head_path, body_path = Path(scratch, "head"), Path(scratch, "body")
        argv = [CURL, "-sS", "--max-time", str(timeout_s), "-D", str(head_path), "-o", str(body_path),
                f"http://127.0.0.1:{port}{path}"]
        if wav_path is not None:
            argv += ["-F", f"file=@{wav_path};filename={filename};type=audio/wav"]
        for name, value in fields:
            argv += ["--form-string", f"{name}={value}"]
        run = subprocess.run(argv, capture_output=True, timeout=timeout_s + 5)
        if run.returncode != 0:
            raise AssertionError(f"curl failed ({run.returncode}): {run.stderr.decode(errors='replace')}")
        return parse_head(head_path.read_bytes()) + (body_path.read_bytes(),)


def parse_head(head):
    # curl prints every head it saw (a "100 Continue" first, at times); the last one is the answer's.
    blocks = [b for b in head.decode("latin-1").split("\r\n\r\n") if b.strip()]
    lines = blocks[-1].split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers


def make_wav(path, seconds=3):
    subprocess.run([FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", f"sine=frequency=440:sample_rate=16000:duration={seconds}",
                    "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", str(path)], check=True)


def shape(value, key=None):
    """The members and value types of a JSON document without its values, for comparing answers;
    a segment list reads as the shape of its first segment, the language table as one entry."""
    if isinstance(value, dict):
        if key == "language_probabilities":
            return {"<code>": "number"}
        return {k: shape(item, k) for k, item in value.items()}
    if isinstance(value, list):
        return [shape(value[0])] if value else []
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, (int, float)):
        return "number"
    return type(value).__name__
