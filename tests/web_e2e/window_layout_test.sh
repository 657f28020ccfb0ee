#!/usr/bin/env bash
# The real agent's WebKitGTK window in a virtual display, with a test build of
# its page whose probe takes steps from the test and reports what the window
# shows: at 760 × 560, 860 × 600 and 1000 × 720, in each language, with the
# update button, a running job and then a failed one whose details are open,
# every control lies inside the window and can be reached; a running job's
# cancel ends it through its runner, a failed job leaves the hero when
# dismissed and stands still, and without a browser "Conectar com o site"
# says so in the window and in the agent's log. Screenshots of each size,
# language and state go to the folder given.
# Usage (under xvfb-run): window_layout_test.sh <varnet binary> <overlay library> <web folder> <screenshot folder>
set -euo pipefail
binary=$1
overlay=$2
web=$3
shots=$4
# shellcheck source=../support/window_session.sh
. "$(cd "$(dirname "$0")/../support" && pwd)/window_session.sh"
mkdir -p "$shots"

python3 "$support/fake_window_probe.py" --port-file "$work/probe.port" --dir "$work/probe" &
helpers+=($!)
wait_port_file "$work/probe.port"
probe=http://127.0.0.1:$(cat "$work/probe.port")

VARNET_TEST_PROBE_ORIGIN=$probe VARNET_TEST_UPDATE_MANIFEST=$probe/manifest.json build_test_page
start_fake_service
# The system's settings schemas and file types, and no applications: no browser to hand the site to.
mkdir -p "$work/no-apps"
ln -s /usr/share/glib-2.0 /usr/share/mime "$work/no-apps/"
XDG_DATA_DIRS=$work/no-apps start_window

# Twitch jobs come only from the service's own pages.
post_job() {
  curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' -H 'Origin: https://app.orlenta.example' \
    -d "{\"projectFingerprint\":\"fp\",\"sessionId\":\"session-l\",\"siteOrigin\":\"$service\",\"job\":{\"jobId\":\"$1\",\"platform\":\"twitch\",\"externalId\":\"$2\",\"canonicalUrl\":\"https://www.twitch.tv/videos/1\",\"durationSec\":3600}}" \
    "$api/v1/jobs" || true
}
post_until_accepted post_job running-1 runs

python3 - "$work/probe" "$shots" "$api" "$service" "$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log" <<'PY' || fail "see above; agent log: $(tail -20 "$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log" 2>/dev/null)"
import ctypes, json, os, re, subprocess, sys, time, urllib.request

probe, shots, api, service, log = sys.argv[1:]
problems = []
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x11.XOpenDisplay(None)
info = subprocess.run(["xwininfo", "-name", "Brixley Varnet"], capture_output=True, text=True).stdout
window = int(re.search(r"Window id: (0x[0-9a-f]+)", info).group(1), 16)

def wait(what, check, limit=30):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    for problem in problems:
        print("FAIL:", problem, file=sys.stderr)
    sys.exit(f"FAIL: gave up waiting for {what}")

step_id = 0
def step(**fields):
    global step_id
    step_id += 1
    with open(f"{probe}/step.json.tmp", "w") as out:
        json.dump({"id": step_id, **fields}, out)
    os.replace(f"{probe}/step.json.tmp", f"{probe}/step.json")
    def report():
        if not os.path.exists(f"{probe}/reports.jsonl"):
            return None
        for line in open(f"{probe}/reports.jsonl", encoding="utf-8"):
            seen = json.loads(line)
            if seen.get("id") == step_id:
                return seen
    return wait(f"the probe's report of step {step_id}", report)

def record(path):
    with urllib.request.urlopen(api + path) as answer:
        return json.loads(answer.read())

def look(state, width, height, locale, seen):
    where = f"{state} {width}x{height} {locale}"
    if seen["size"] != [width, height]:
        problems.append(f"{where}: the page is {seen['size']}")
    if seen["lang"] != locale or not seen["update"]:
        problems.append(f"{where}: language {seen['lang']}, update button {seen['update']}")
    if seen["unreachable"]:
        problems.append(f"{where}: out of reach: {seen['unreachable']}")
    subprocess.run(["import", "-window", hex(window), f"{shots}/window-{width}x{height}-{locale}-{state}.png"], check=True)

def every_size(state, **fields):
    for width, height in ((760, 560), (860, 600), (1000, 720)):
        x11.XResizeWindow(display, window, width, height)
        x11.XSync(display, 0)
        for locale in ("pt-BR", "en", "es"):
            seen = step(locale=locale, **fields)
            look(state, width, height, locale, seen)
    return seen

wait("the running job", lambda: record("/v1/jobs/running-1").get("status") == "running")
wait("the update button", lambda: step()["update"])
running = every_size("running")
if running["actions"] != ["cancel"] or "pulse" not in running["animations"]:
    problems.append(f"a running Twitch job: buttons {running['actions']}, {running['animations']} animations")

cancelled = step(locale="pt-BR", click='.job-action[data-action="cancel"]')
job = wait("the cancelled job's end", lambda: (lambda r: r if r.get("status") == "error" else None)(record("/v1/jobs/running-1")))
if job.get("error") != "Transcrição local cancelada.":
    problems.append(f"the cancelled job ended {job}")

with urllib.request.urlopen(urllib.request.Request(api + "/v1/jobs", method="POST",
        headers={"Content-Type": "application/json", "Origin": "https://app.orlenta.example"},
        data=json.dumps({"projectFingerprint": "fp", "sessionId": "session-l", "siteOrigin": service,
                         "job": {"jobId": "failed-1", "platform": "twitch", "externalId": "fails",
                                 "canonicalUrl": "https://www.twitch.tv/videos/2", "durationSec": 60}}).encode())):
    pass
wait("the failed job", lambda: record("/v1/jobs/failed-1").get("status") == "error")
dismissed = step(click='.job-action[data-action="dismiss"]')
if dismissed["actions"] != ["dismiss"] or dismissed["activity"][:2] != ["Falhou", "Falhou"]:
    problems.append(f"after dismissing the cancelled job: buttons {dismissed['actions']}, rows {dismissed['activity']}")
failed = every_size("failed", openDetails=True)
if [text.upper() for text in failed["eyebrow"]] != ["FALLÓ"]:
    problems.append(f"a failed job's header: {failed['eyebrow']}")
if failed["animations"] or any("segundo plano" in text or "background" in text for text in failed["hero"]):
    problems.append(f"a failed job moves or runs in the background: {failed['animations']} animations, {failed['hero']}")

connect = step(locale="pt-BR", click="#connect-site")
if not any("Não foi possível abrir o site no navegador." in text for text in connect["notice"]):
    problems.append(f"no message in the window after connecting without a browser: {connect['notice']}")
if "[browser] Não foi possível abrir o site no navegador:" not in open(log, encoding="utf-8").read():
    problems.append("the agent's log lacks the failed opening of the site")

for problem in problems:
    print("FAIL:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "window layout test passed; screenshots in $shots"
