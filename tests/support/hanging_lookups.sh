#!/usr/bin/env bash
# Runs a test where name lookups hang, as on an offline machine whose DNS
# server does not answer: in network and mount namespaces of its own, with
# loopback the only interface and the default route through it, and the
# system's resolver sent to tests/support/silent_resolver.py. The test fails
# if anything in it asked for a name. Where such namespaces cannot be made, or
# lookups would not reach the silent resolver, it runs as it is, unchecked.
# Usage: hanging_lookups.sh <command> [arguments...]
set -euo pipefail
support=$(cd "$(dirname "$0")" && pwd)

unchecked() {
  echo "note: $1; the test runs without the check that it asks for no name" >&2
  "${@:2}"
  exit 0
}

if [ "${1-}" != --inside ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--user --map-root-user)
  unshare "${as_root[@]}" --net --mount true 2>/dev/null || unchecked "no network namespace can be made here" "$@"
  exec unshare "${as_root[@]}" --net --mount "$0" --inside "$@"
fi
shift

ip link set lo up
ip route add default dev lo
# An address besides 127.0.0.1 counts as a network, as a machine's own
# address does: without one, lookups that ask for configured addresses only
# (the web view's) give up before asking.
ip addr add 127.0.0.2/8 dev lo

work=$(mktemp -d)
resolver=
trap '[ -z "$resolver" ] || kill "$resolver"; rm -rf "$work"' EXIT
echo "nameserver 127.0.0.1" >"$work/resolv.conf"
# Without the file the system asks 127.0.0.1 all the same.
if [ -e /etc/resolv.conf ]; then mount --bind "$work/resolv.conf" /etc/resolv.conf; fi
python3 "$support/silent_resolver.py" --record "$work/names" --ready "$work/ready" &
resolver=$!
for _ in $(seq 100); do [ -e "$work/ready" ] && break; sleep 0.1; done
[ -e "$work/ready" ] || { echo "FAIL: the silent resolver did not start" >&2; exit 1; }

# A name that the system resolves some other way (nscd, a resolver named in
# nsswitch.conf) would never reach the silent resolver.
probe="lookup-probe.invalid"
getent hosts "$probe" >/dev/null &
lookup=$!
for _ in $(seq 100); do grep -qx "$probe" "$work/names" && break; sleep 0.1; done
kill "$lookup" 2>/dev/null || true
wait "$lookup" 2>/dev/null || true
grep -qx "$probe" "$work/names" || unchecked "name lookups here do not go through /etc/resolv.conf" "$@"

set +e
"$@"
status=$?
set -e
asked=$(grep -vx "$probe" "$work/names" | sort | uniq -c || true)
if [ -n "$asked" ]; then
  echo "FAIL: names asked where lookups hang (count, name):" >&2
  echo "$asked" >&2
  exit 1
fi
exit "$status"
