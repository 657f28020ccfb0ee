#!/usr/bin/env python3
"""A stand-in for whisper.cpp's whisper-server, for tests of the agent's
native engine: the same command line, the same routes and answers as the
pinned build (1.9.1), and failure modes that the real server shows rarely.

The options of the real server that the agent passes are read as the real one
reads them (-m/--model, --host, --port, -l/--language); every other real
option is accepted and ignored. Options of the fake start with --fake- and are
left out of the recorded command line:

  --fake-mode MODE            normal | exit | error-500 | error-200 | huge | stall | hold
                                exit       exits at once with status 3, as on a bad model
                                error-500  POST /inference answers 500 {"error": ...}
                                error-200  POST /inference answers 200 {"error": ...}, no segments
                                huge       POST /inference answers --fake-huge-bytes bytes of verbose JSON
                                stall      accepts connections and never answers
                                hold       POST /inference reads the body, records the request
                                           without its parts and never answers; when its client
                                           ends the connection, records {"closed": path}
  --fake-listen-delay-ms N    listen only after N ms (a server that is slow to load)
  --fake-huge-bytes N         body size of the huge mode (4194305 by default: one over 4 MiB)
  --fake-chunked              answer without Content-Length, in chunks
  --fake-text T               transcript; "|" separates segments ("olá mundo|tudo bem")
  --fake-language NAME        language reported for "auto" (portuguese)
  --fake-record-argv FILE     the command line without --fake- options, as a JSON array
  --fake-record-requests FILE one JSON line per request, written before its answer:
                              {"method", "path", "headers": [[name, value], ...], "parts": [{"name",
                              "filename", "content_type", "size", "sha256", "value" (parts without
                              a file name only)}, ...]} with the form's parts in the order sent
  --fake-port-file FILE       the port listened on, once listening (for --port 0)
  --fake-pid-file FILE        the process id, at start
  --fake-lifetime-s N         exit after N seconds at the latest (300)
  --fake-write-launcher PATH  write an executable PATH that runs this fake with the
                              other --fake- options and the arguments it is given, then exit
  --fake-hold-file FILE       while FILE exists, POST /inference is recorded but not answered,
                              so a test keeps a job transcribing for as long as it needs

Like the real server, it exits with status 3 when the -m file cannot be read,
answers 400 "Invalid request" to a form without a readable WAV "file" part,
and 500 to a language that whisper.cpp does not know, such as "por" (it
takes "pt", "portuguese" and "auto"). It also exits when its parent process
ends, so a test that dies leaves no listener behind.
"""

import email.parser
import email.policy
import hashlib
import http.server
import io
import json
import os
import select
import shlex
import socket
import sys
import threading
import time
import wave

# whisper.cpp's language table: code and full name, in id order.
LANGUAGES = dict(pair.split(":") for pair in (
    "en:english|zh:chinese|de:german|es:spanish|ru:russian|ko:korean|fr:french|ja:japanese|"
    "pt:portuguese|tr:turkish|pl:polish|ca:catalan|nl:dutch|ar:arabic|sv:swedish|it:italian|"
    "id:indonesian|hi:hindi|fi:finnish|vi:vietnamese|he:hebrew|uk:ukrainian|el:greek|ms:malay|"
    "cs:czech|ro:romanian|da:danish|hu:hungarian|ta:tamil|no:norwegian|th:thai|ur:urdu|"
    "hr:croatian|bg:bulgarian|lt:lithuanian|la:latin|mi:maori|ml:malayalam|cy:welsh|sk:slovak|"
    "te:telugu|fa:persian|lv:latvian|bn:bengali|sr:serbian|az:azerbaijani|sl:slovenian|"
    "kn:kannada|et:estonian|mk:macedonian|br:breton|eu:basque|is:icelandic|hy:armenian|"
    "ne:nepali|mn:mongolian|bs:bosnian|kk:kazakh|sq:albanian|sw:swahili|gl:galician|mr:marathi|"
    "pa:punjabi|si:sinhala|km:khmer|sn:shona|yo:yoruba|so:somali|af:afrikaans|oc:occitan|"
    "ka:georgian|be:belarusian|tg:tajik|sd:sindhi|gu:gujarati|am:amharic|yi:yiddish|lo:lao|"
    "uz:uzbek|fo:faroese|ht:haitian creole|ps:pashto|tk:turkmen|nn:nynorsk|mt:maltese|"
    "sa:sanskrit|lb:luxembourgish|my:myanmar|bo:tibetan|tl:tagalog|mg:malagasy|as:assamese|"
    "tt:tatar|haw:hawaiian|ln:lingala|ha:hausa|ba:bashkir|jw:javanese|su:sundanese|yue:cantonese"
).split("|"))
LANGUAGE_CODES = {name: code for code, name in LANGUAGES.items()}

MODES = ("normal", "exit", "error-500", "error-200", "huge", "stall", "hold")
FAKE_FLAGS = {"--fake-chunked"}
FAKE_VALUES = {
    "--fake-mode", "--fake-listen-delay-ms", "--fake-huge-bytes", "--fake-text", "--fake-language",
    "--fake-record-argv", "--fake-record-requests", "--fake-port-file", "--fake-pid-file",
    "--fake-lifetime-s", "--fake-write-launcher", "--fake-hold-file",
}
# The real server's options that take a value: skipped so that a value is never read as an option.
REAL_VALUES = {
    "-t", "--threads", "-p", "--processors", "-ot", "--offset-t", "-on", "--offset-n", "-d",
    "--duration", "-mc", "--max-context", "-ml", "--max-len", "-bo", "--best-of", "-bs",
    "--beam-size", "-ac", "--audio-ctx", "-wt", "--word-thold", "-et", "--entropy-thold", "-lpt",
    "--logprob-thold", "-fp", "--font-path", "--prompt", "-oved", "--ov-e-device", "-dtw", "--dtw",
    "-dev", "--device", "-nth", "--no-speech-thold", "--public", "--request-path",
    "--inference-path", "--tmp-dir", "-vm", "--vad-model", "-vt", "--vad-threshold", "-vspd",
    "--vad-min-speech-duration-ms", "-vsd", "--vad-min-silence-duration-ms", "-vmsd",
    "--vad-max-speech-duration-s", "-vp", "--vad-speech-pad-ms", "-vo", "--vad-samples-overlap",
}
CRASH_TEXT = "500 Internal Server Error\nbasic_string: construction from null is not valid"


class Config:
    def __init__(self, argv):
        self.fake = {"--fake-mode": "normal", "--fake-huge-bytes": "4194305",
                     "--fake-text": "olá mundo|tudo bem", "--fake-language": "portuguese",
                     "--fake-lifetime-s": "300"}
        self.fake_args = []
        self.real_args = []
        self.model = "models/ggml-base.en.bin"
        self.host = "127.0.0.1"
        self.port = 8080
        self.language = "en"
        self._split(argv)
        self._read_real()
        if self.fake["--fake-mode"] not in MODES:
            raise SystemExit(f"fake: unknown mode {self.fake['--fake-mode']!r}")

    def _split(self, argv):
        i = 0
        while i < len(argv):
            arg = argv[i]
            name, eq, value = arg.partition("=")
            if name in FAKE_FLAGS:
                self.fake[name] = "1"
                self.fake_args.append(arg)
            elif name in FAKE_VALUES:
                if not eq:
                    i += 1
                    value = argv[i]
                self.fake[name] = value
                self.fake_args.append(f"{name}={value}")
            else:
                self.real_args.append(arg)
            i += 1

    def _read_real(self):
        args = self.real_args
        i = 0
        while i < len(args):
            arg = args[i]
            value = args[i + 1] if i + 1 < len(args) else ""
            if arg in ("-m", "--model"):
                self.model = value
            elif arg == "--host":
                self.host = value
            elif arg == "--port":
                self.port = int(value)
            elif arg in ("-l", "--language"):
                self.language = value
            elif arg not in REAL_VALUES:
                i += 1
                continue
            i += 2

    def get(self, name):
        return self.fake.get(name)


def write_file(path, text):
    # Written whole and renamed, so a test that polls never reads half a file.
    temporary = f"{path}.{os.getpid()}.tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, path)


def write_launcher(path, config):
    script = "#!/bin/sh\nexec {} {} {} \"$@\"\n".format(
        shlex.quote(sys.executable), shlex.quote(os.path.abspath(__file__)),
        " ".join(shlex.quote(a) for a in config.fake_args if not a.startswith("--fake-write-launcher")))
    write_file(path, script)
    os.chmod(path, 0o755)


def parse_form(content_type, body):
    """The parts of a multipart/form-data body, in order, as
    (name, filename or None, content type or None, bytes); None when it is no
    whole form. Only the small heads of the parts go through the email parser:
    it takes seconds for a 15 MiB file part on a busy machine."""
    if not content_type.lower().startswith("multipart/form-data"):
        return None
    head = f"Content-Type: {content_type}\r\n\r\n".encode("latin-1")
    boundary = email.parser.BytesHeaderParser(policy=email.policy.HTTP).parsebytes(head).get_boundary()
    if not boundary:
        return None
    pieces = (b"\r\n" + body).split(b"\r\n--" + boundary.encode("latin-1"))
    if len(pieces) < 3 or not pieces[-1].startswith(b"--"):
        return None
    parts = []
    for piece in pieces[1:-1]:
        # The delimiter's line may end in blanks; then the part's head, an empty line, its bytes.
        line_end = piece.find(b"\r\n")
        head_end = piece.find(b"\r\n\r\n", line_end)
        if line_end < 0 or head_end < 0 or piece[:line_end].strip(b" \t"):
            return None
        part = email.parser.BytesHeaderParser(policy=email.policy.HTTP).parsebytes(
            piece[line_end + 2:head_end + 4])
        name = part.get_param("name", header="content-disposition")
        declared_type = part.get("content-type")
        parts.append((name, part.get_filename(), declared_type and part.get_content_type(),
                      piece[head_end + 4:]))
    return parts


def wav_seconds(data):
    try:
        with wave.open(io.BytesIO(data)) as audio:
            return audio.getnframes() / audio.getframerate()
    except (wave.Error, EOFError, ZeroDivisionError):
        return None


def language_name(requested, detected):
    """The full name the real server reports, or None where it fails on the code."""
    if requested == "auto":
        return detected
    if requested in LANGUAGES:
        return LANGUAGES[requested]
    return requested if requested in LANGUAGE_CODES else None


def verbose_json(text, language, detected, duration):
    texts = [t.strip() for t in text.split("|") if t.strip()]
    span = duration / max(len(texts), 1)
    segments = []
    for i, segment_text in enumerate(texts):
        start = round(i * span, 2)
        end = round((i + 1) * span, 2)
        words = segment_text.split(" ")
        step = (end - start) / len(words)
        segments.append({
            "id": i,
            "text": " " + segment_text,
            "start": start,
            "end": end,
            "tokens": [1000 + i * 100 + j for j in range(len(words))],
            "words": [{"word": " " + word, "start": round(start + j * step, 2),
                       "end": round(start + (j + 1) * step, 2), "t_dtw": -1, "probability": 0.9}
                      for j, word in enumerate(words)],
            "temperature": 0.0,
            "avg_logprob": -0.25,
            "no_speech_prob": 0.01,
        })
    detected_code = LANGUAGE_CODES.get(detected, "pt")
    return {
        "task": "transcribe",
        "language": language,
        "duration": duration,
        "text": "".join(s["text"] + "\n" for s in segments),
        "segments": segments,
        "detected_language": detected,
        "detected_language_probability": 0.9,
        "language_probabilities": {detected_code: 0.9, "en": 0.05} if detected_code != "en" else {"en": 0.95},
    }


def padded_json(size):
    """Valid verbose JSON of exactly `size` bytes (or the smallest it can be)."""
    document = {"task": "transcribe", "language": "portuguese", "duration": 1.0, "text": "",
                "segments": [{"id": 0, "text": "", "start": 0.0, "end": 1.0}]}
    base = len(json.dumps(document, separators=(",", ":")).encode())
    document["segments"][0]["text"] = "a" * max(size - base, 0)
    return json.dumps(document, separators=(",", ":")).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    config: Config = None
    stop = threading.Event()
    record_lock = threading.Lock()

    def version_string(self):
        return "whisper.cpp"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Headers", "content-type, authorization")
        if self.config.get("--fake-chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(body), 65536):
                chunk = body[at:at + 65536]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def answer_json(self, status, document):
        self.answer(status, json.dumps(document, ensure_ascii=False, separators=(",", ":")).encode(),
                    "application/json")

    def handle_expect_100(self):
        # A stalled server must not even say "100 Continue".
        return True if self.config.get("--fake-mode") == "stall" else super().handle_expect_100()

    def stall_if_asked(self):
        if self.config.get("--fake-mode") == "stall":
            self.stop.wait()
            self.close_connection = True
            return True
        return False

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def record(self, parts=()):
        self.append_record({
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "parts": [{
                "name": name,
                "filename": filename,
                "content_type": content_type,
                "size": len(data),
                "sha256": hashlib.sha256(data).hexdigest(),
                **({} if filename is not None else {"value": data.decode("utf-8", "replace")}),
            } for name, filename, content_type, data in parts],
        })

    def append_record(self, entry):
        path = self.config.get("--fake-record-requests")
        if not path:
            return
        with self.record_lock, open(path, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def hold_until_client_leaves(self):
        left = int(self.headers.get("Content-Length") or 0)
        while left > 0:
            piece = self.rfile.read(min(left, 1 << 20))
            if not piece:
                break
            left -= len(piece)
        self.record()
        while not self.stop.is_set():
            if select.select([self.connection], [], [], 0.05)[0]:
                try:
                    if not self.connection.recv(1, socket.MSG_PEEK):
                        break
                except OSError:
                    break
        self.append_record({"closed": self.path})
        self.close_connection = True

    def do_OPTIONS(self):
        if self.stall_if_asked():
            return
        self.record()
        if self.path == "/inference":
            self.answer(200, b"", None)
        else:
            self.answer(404, f"File Not Found ({self.path})".encode(), "text/plain")

    def do_GET(self):
        if self.stall_if_asked():
            return
        self.record()
        if self.path == "/health":
            self.answer_json(200, {"status": "ok"})
        else:
            self.answer(404, f"File Not Found ({self.path})".encode(), "text/plain")

    def do_POST(self):
        if self.stall_if_asked():
            return
        if self.config.get("--fake-mode") == "hold":
            self.hold_until_client_leaves()
            return
        parts = parse_form(self.headers.get("Content-Type", ""), self.read_body()) or []
        self.record(parts)
        if self.path != "/inference":
            self.answer(404, f"File Not Found ({self.path})".encode(), "text/plain")
            return
        hold = self.config.get("--fake-hold-file")
        while hold and os.path.exists(hold) and not self.stop.is_set():
            time.sleep(0.05)
        self.infer(parts)

    def infer(self, parts):
        mode = self.config.get("--fake-mode")
        if mode == "error-500":
            self.answer_json(500, {"error": "failed to process audio"})
            return
        if mode == "error-200":
            self.answer_json(200, {"error": "failed to process audio"})
            return
        if mode == "huge":
            self.answer(200, padded_json(int(self.config.get("--fake-huge-bytes"))), "application/json")
            return
        form = {}
        for name, filename, _, data in parts:
            form.setdefault(name, (filename, data))
        # The real server's error handler turns every 400 into this plain text.
        duration = wav_seconds(form["file"][1]) if "file" in form else None
        if duration is None:
            self.answer(400, b"Invalid request", "text/plain")
            return
        requested = form["language"][1].decode("utf-8", "replace") if "language" in form else self.config.language
        detected = self.config.get("--fake-language")
        name = language_name(requested, detected)
        if name is None:
            # What 1.9.1 answers for a code it does not know, such as "por".
            self.answer(500, CRASH_TEXT.encode(), "text/plain")
            return
        fmt = form["response_format"][1].decode() if "response_format" in form else "json"
        document = verbose_json(self.config.get("--fake-text"), name, detected, duration)
        if fmt == "verbose_json":
            self.answer_json(200, document)
        elif fmt == "text":
            self.answer(200, document["text"].encode(), "text/html; charset=utf-8")
        else:
            self.answer_json(200, {"text": document["text"]})


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # many clients at once are not refused while earlier ones are held


def watch_parent_and_lifetime(parent, lifetime_s):
    deadline = time.monotonic() + lifetime_s
    while os.getppid() == parent and time.monotonic() < deadline:
        time.sleep(0.2)
    os._exit(0)


def main(argv):
    # Taken first: once the pid file exists, a parent that ends is noticed.
    parent = os.getppid()
    config = Config(argv)
    if config.get("--fake-write-launcher"):
        write_launcher(config.get("--fake-write-launcher"), config)
        return 0
    if config.get("--fake-pid-file"):
        write_file(config.get("--fake-pid-file"), str(os.getpid()))
    if config.get("--fake-record-argv"):
        write_file(config.get("--fake-record-argv"), json.dumps(config.real_args, ensure_ascii=False))
    threading.Thread(target=watch_parent_and_lifetime, args=(parent, float(config.get("--fake-lifetime-s"))),
                     daemon=True).start()
    if config.get("--fake-mode") == "exit" or not os.access(config.model, os.R_OK) or os.path.isdir(config.model):
        print("error: failed to initialize whisper context", file=sys.stderr)
        return 3
    delay_ms = int(config.get("--fake-listen-delay-ms") or 0)
    if delay_ms:
        time.sleep(delay_ms / 1000)
    Handler.config = config
    try:
        server = Server((config.host, config.port), Handler)
    except OSError:
        print(f"\ncouldn't bind to server socket: hostname={config.host} port={config.port}\n", file=sys.stderr)
        return 1
    if config.get("--fake-port-file"):
        write_file(config.get("--fake-port-file"), str(server.server_address[1]))
    print(f"\nwhisper server listening at http://{config.host}:{server.server_address[1]}\n", flush=True)
    try:
        server.serve_forever()
    finally:
        Handler.stop.set()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
