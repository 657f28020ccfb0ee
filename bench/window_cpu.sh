#!/usr/bin/env bash
# What the agent's window costs to show: CPU seconds of the agent's whole
# process tree (the agent, its WebKitWebProcess and WebKitNetworkProcess) over
# 20 s with the window idle, after a job failed and with a job running,
# against a bare WebKitGTK window showing a static page, measured in the same
# run in the same virtual display. Needs the agent's port free.
# Usage: bench/window_cpu.sh [varnet binary] [bare_window binary] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/default/src/varnet}
bare=${2:-$root/build/default/bench/bare_window}
seconds=${3:-20}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$binary" "$bare" "$seconds"
fi
for program in "$binary" "$bare"; do
  [ -x "$program" ] || { echo "no program at $program; build first" >&2; exit 1; }
done

exec python3 -I - "$binary" "$bare" "$seconds" <<'EOF_PY'
import json, os, shutil, signal, socket, subprocess, sys, tempfile, threading, time, urllib.request

binary, bare, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
API = "http://127.0.0.1:17842"
TICKS = os.sysconf("SC_CLK_TCK")

def cpu_by_pid():
    parents, ticks = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(name)] = int(fields[1])
        ticks[int(name)] = int(fields[11]) + int(fields[12])  # utime + stime
    return parents, ticks

def tree_cpu(root):
    parents, ticks = cpu_by_pid()
    tree, grew = {root}, True
    while grew:
        found = {pid for pid, parent in parents.items() if parent in tree} - tree
        tree |= found
        grew = bool(found)
    return {pid: ticks[pid] for pid in tree if pid in ticks}

# CPU seconds the process tree under root spent over the measuring time, and the names in it.
def measure(root):
    before = tree_cpu(root)
    time.sleep(seconds)
    after = tree_cpu(root)
    names = sorted({open(f"/proc/{pid}/comm").read().strip() for pid in after if os.path.exists(f"/proc/{pid}/comm")})
    return sum(ticks - before.get(pid, 0) for pid, ticks in after.items()) / TICKS, names

def get(path):
    try:
        with urllib.request.urlopen(API + path, timeout=2) as answer:
            return json.loads(answer.read())
    except OSError:
        return None

def post_job(body):
    request = urllib.request.Request(API + "/v1/jobs", data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=2) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code

def wait_for(what, check, limit=60):
    for _ in range(int(limit * 10)):
        value = check()
        if value:
            return value
        time.sleep(0.1)
    sys.exit(f"gave up waiting for {what}")

def stop(child):
    os.killpg(child.pid, signal.SIGTERM)
    try:
        child.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()

# A loopback service that takes every connection and never answers: a job that asks it stays running.
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(64)
held = []
threading.Thread(target=lambda: [held.append(silent.accept()) for _ in iter(int, 1)], daemon=True).start()
site = f"http://127.0.0.1:{silent.getsockname()[1]}"

work = tempfile.mkdtemp(prefix="varnet-window-cpu-")
results = {}
try:
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_DATA_HOME=os.path.join(work, "data"))
    os.makedirs(env["HOME"])

    child = subprocess.Popen([bare], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        time.sleep(5)  # the page loads and paints
        results["bare window, static page"] = measure(child.pid)
    finally:
        stop(child)

    if get("/health") is not None:
        sys.exit("port 17842 is taken; stop the program listening there and run again")
    child = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        wait_for("the page to report ready", lambda: (get("/health") or {}).get("webviewReadyAt"))
        time.sleep(8)  # the engine status, the media-tools check and their redraws settle
        results["agent, idle"] = measure(child.pid)

        command = {"projectFingerprint": "fp", "sessionId": "bench", "siteOrigin": site}
        post_job({**command, "job": {"jobId": "bench-failed", "platform": "kick", "externalId": "vod-1"}})
        wait_for("the job to fail", lambda: (get("/v1/jobs/bench-failed") or {}).get("status") == "error")
        time.sleep(2)
        results["agent, after a job failed"] = measure(child.pid)

        post_job({**command, "job": {"jobId": "bench-running", "platform": "youtube", "externalId": "v1",
                                     "canonicalUrl": "https://www.youtube.com/watch?v=v1", "durationSec": 600}})
        wait_for("the job to run", lambda: (get("/v1/jobs/bench-running") or {}).get("status") == "running")
        time.sleep(2)
        results["agent, a job running"] = measure(child.pid)
        if (get("/v1/jobs/bench-running") or {}).get("status") != "running":
            print("warning: the running job ended during its measurement", file=sys.stderr)
    finally:
        stop(child)
finally:
    shutil.rmtree(work, ignore_errors=True)

with open("/proc/loadavg") as load:
    print(f"CPU seconds of each process tree over {seconds:.0f} s (load average at the end: {load.read().split()[0]})")
base = results["bare window, static page"][0]
for name, (cpu, names) in results.items():
    ratio = f"{cpu / base:7.2f}x bare" if base > 0 else ""
    print(f"{name:<28} {cpu:7.2f} s   {ratio}   ({', '.join(names)})")
EOF_PY
