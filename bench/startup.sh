#!/usr/bin/env bash
# Start-up speed of the agent: from exec to the first answer of its local API,
# over several runs, against a bare perl loopback listener started and polled
# the same way in the same run; and, for scale, the link-handler registration
# (xdg-mime) that start-up no longer waits for. Needs the agent's port free.
# Usage: bench/startup.sh [varnet binary] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/default/src/varnet}
runs=${2:-15}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$binary" "$runs"
fi
[ -x "$binary" ] || { echo "no agent binary at $binary; build first" >&2; exit 1; }

exec python3 -I - "$binary" "$runs" <<'EOF'
import os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

binary, runs = sys.argv[1], int(sys.argv[2])
PORT = 17842
BARE = ("use IO::Socket::INET;"
        f"my $s = IO::Socket::INET->new(LocalAddr => '127.0.0.1:{PORT}', Listen => 8, ReuseAddr => 1) or die;"
        "while (my $c = $s->accept) { sysread $c, my $b, 4096;"
        " print $c \"HTTP/1.1 404 Not Found\\r\\nContent-Length: 0\\r\\n\\r\\n\"; close $c }")

def answers():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=0.5) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(16).startswith(b"HTTP/1.1 ")
    except OSError:
        return False

def wait_port_free():
    for _ in range(600):
        if not answers():
            return
        time.sleep(0.1)
    sys.exit(f"port {PORT} stays busy: another program listens there")

# Milliseconds from exec to the first HTTP answer on the port.
def one_run(argv, env):
    wait_port_free()
    start = time.perf_counter()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        while not answers():
            if child.poll() is not None:
                sys.exit(f"{argv[0]} ended before its port answered (status {child.returncode})")
            time.sleep(0.0005)
        return (time.perf_counter() - start) * 1000
    finally:
        os.killpg(child.pid, signal.SIGTERM)
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()

def timed(argv, env):
    start = time.perf_counter()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000

work = tempfile.mkdtemp(prefix="varnet-startup-bench-")
try:
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_DATA_HOME=os.path.join(work, "data"))
    os.makedirs(env["HOME"])
    one_run([binary], env)  # warms the page cache and makes the data folder
    agent, bare = [], []
    for _ in range(runs):
        agent.append(one_run([binary], env))
        bare.append(one_run(["perl", "-e", BARE], env))
    xdg_mime = shutil.which("xdg-mime")
    registration = [timed([xdg_mime, "default", "com.orlenta.varnet.desktop", "x-scheme-handler/orlenta"], env)
                    for _ in range(runs)] if xdg_mime else []
finally:
    shutil.rmtree(work, ignore_errors=True)

def line(name, values):
    print(f"{name:<26} median {statistics.median(values):6.1f} ms   min {min(values):6.1f}   max {max(values):6.1f}")

print(f"exec to the API answering, {runs} runs")
line("agent", agent)
line("bare perl listener", bare)
print(f"ratio agent / bare listener (medians): {statistics.median(agent) / statistics.median(bare):.2f}")
if registration:
    line("xdg-mime default alone", registration)
EOF
