#!/usr/bin/env bash
# The real agent's WebKitGTK window in a virtual display, with a test build of
# its page whose store probe takes steps from the test: the window's
# origin-private store has a quota above WebKit's default of 1 GiB and takes a
# 1.1 GiB file through one writable stream; while that stream is open, the web
# engine's copy of it lies in the web view's temporary folder beside the store,
# none in the user's temporary folder; a web view temporary folder that a dead
# agent left there is gone. Prints the store's estimate before and after.
# Usage (under xvfb-run): window_store_test.sh <varnet binary> <overlay library> <web folder>
set -euo pipefail
binary=$1
overlay=$2
web=$3
# shellcheck source=../support/window_session.sh
. "$(cd "$(dirname "$0")/../support" && pwd)/window_session.sh"
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

python3 "$support/fake_window_probe.py" --port-file "$work/probe.port" --dir "$work/probe" &
helpers+=($!)
wait_port_file "$work/probe.port"

web_temps=$XDG_DATA_HOME/com.orlenta.varnet/webview/tmp
mkdir -p "$web_temps/varnet-webview-dead01"
touch "$web_temps/varnet-webview-dead01/FileSystemWritableStream-left"
touch -d '1 hour ago' "$web_temps/varnet-webview-dead01"

VARNET_TEST_STORE_PROBE_ORIGIN=http://127.0.0.1:$(cat "$work/probe.port") build_test_page
start_window

python3 - "$work/probe" "$web_temps" "$TMPDIR" <<'PY' || fail "see above; agent log: $(tail -20 "$XDG_DATA_HOME/com.orlenta.varnet/logs/varnet.log" 2>/dev/null)"
import glob, json, os, stat, sys, time

probe, web_temps, user_temp = sys.argv[1:]
GIB = 1 << 30
size = GIB + GIB // 10

step_id = 0
def step(limit=120, **fields):
    global step_id
    step_id += 1
    with open(f"{probe}/step.json.tmp", "w") as out:
        json.dump({"id": step_id, **fields}, out)
    os.replace(f"{probe}/step.json.tmp", f"{probe}/step.json")
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if os.path.exists(f"{probe}/reports.jsonl"):
            for line in open(f"{probe}/reports.jsonl", encoding="utf-8"):
                seen = json.loads(line)
                if seen.get("id") == step_id:
                    return seen
        time.sleep(0.1)
    sys.exit(f"FAIL: no report of step {step_id} ({fields}) within {limit} s")

def copies(folder):
    return [(p, os.path.getsize(p)) for p in glob.glob(f"{folder}/**/FileSystemWritableStream-*", recursive=True)]

before = step(estimate=True)
print(f"store estimate at start: {before}")
if "error" in before or before["quota"] <= GIB:
    sys.exit(f"FAIL: the store's quota is not above 1 GiB: {before}")

written = step(write={"name": "large.bin", "bytes": size})
print(f"write of {size} bytes: {written}")
if "error" in written or written["written"] != size:
    sys.exit(f"FAIL: the store did not take {size} bytes: {written}")

problems = []
folders = glob.glob(f"{web_temps}/varnet-webview-*")
if len(folders) != 1:
    problems.append(f"web view temporary folders beside the store: {folders}")
elif stat.S_IMODE(os.stat(folders[0]).st_mode) != 0o700:
    problems.append(f"the web view's temporary folder is not private: {oct(os.stat(folders[0]).st_mode)}")
elif [s for _, s in copies(folders[0])] != [size]:
    problems.append(f"the open stream's copy beside the store: {copies(folders[0])}")
if copies(user_temp) or glob.glob(f"{user_temp}/varnet-webview-*"):
    problems.append(f"the user's temporary folder holds {os.listdir(user_temp)}, {copies(user_temp)}")

closed = step(close=True)
print(f"close: {closed}")
if closed.get("size") != size:
    problems.append(f"the stored file after its close: {closed}")
after = step(estimate=True)
print(f"store estimate after the write: {after}")
if "error" in after or after["usage"] < size:
    problems.append(f"the store's usage after the write: {after}")
for problem in problems:
    print("FAIL:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "window store test passed"
