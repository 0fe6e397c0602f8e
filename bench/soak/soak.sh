#!/usr/bin/env bash
# Soak of both programs: wrk at 128 connections over their main paths for
# SOAK_SECONDS each (dodozadi: file and command streaming, /live; jarvault:
# artifact GET and PUT mixed), with resident memory sampled every few seconds,
# then 10,000 sequential connections of one request each, and the 1,000-client
# disconnect fault test. Fails on any wrk error, on memory growth of 5% or more
# after the warm-up, or on a thread or descriptor left over.
#   bench/soak/soak.sh [build-dir]
set -euo pipefail

build=$(realpath "${1:-build}")
seconds=${SOAK_SECONDS:-300}
warmup=${SOAK_WARMUP_SECONDS:-60}
connections=${SOAK_CONNECTIONS:-128}
sequential=${SOAK_SEQUENTIAL:-10000}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../lib.sh"
require_tools wrk python3
start_work soak
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
fds() { ls "/proc/$1/fd" | wc -l; }
threads() { ls "/proc/$1/task" | wc -l; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Counts the process's threads and descriptors once it has settled: the same
# figures for a second in a row.
settled() {
    local last="" now
    for _ in $(seq 100); do
        now="$(threads "$1") $(fds "$1")"
        [[ $now == "$last" ]] && { echo "$now"; return; }
        last=$now
        sleep 1
    done
    echo "$now"
}

# soak <name> <pid> <port> <lua script>: wrk for $seconds with memory samples.
soak() {
    local name=$1 pid=$2 port=$3 script=$4 samples=$work/$1.rss
    : > "$samples"
    (while kill -0 "$pid" 2> /dev/null; do echo "$(date +%s) $(rss_kib "$pid")" >> "$samples"; sleep 5; done) &
    local sampler=$!
    wrk -t 4 -c "$connections" -d "${seconds}s" --timeout 30s -s "$script" "http://127.0.0.1:$port" > "$work/$name.wrk"
    kill "$sampler"; wait "$sampler" 2> /dev/null || true
    local requests errors non2xx
    requests=$(awk '/requests in/ {print $1}' "$work/$name.wrk")
    errors=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$work/$name.wrk")
    non2xx=$(awk '/Non-2xx/ {print $5}' "$work/$name.wrk")
    local start first last peak
    start=$(head -1 "$samples" | cut -d' ' -f1)
    first=$(awk -v t=$((start + warmup)) '$1 >= t {print $2; exit}' "$samples")
    last=$(tail -1 "$samples" | cut -d' ' -f2)
    peak=$(awk -v t=$((start + warmup)) '$1 >= t && $2 > p {p = $2} END {print p}' "$samples")
    local growth
    growth=$(awk -v a="$first" -v b="$peak" 'BEGIN {printf "%.2f", (b - a) * 100 / a}')
    echo "$name: $requests requests in ${seconds}s ($(awk '/Requests\/sec/ {print $2}' "$work/$name.wrk")/s," \
         "$(awk '/Transfer\/sec/ {print $2}' "$work/$name.wrk")/s), socket errors ${errors:-0}, non-2xx ${non2xx:-0}"
    echo "$name: resident KiB after ${warmup}s warm-up $first, peak after it $peak, at the end $last: growth $growth%"
    echo "$name: resident KiB each 30s: $(awk -v t="$start" '$1 >= t {t += 30; printf "%s ", $2}' "$samples")"
    [[ ${errors:-0} == 0 && ${non2xx:-0} == 0 ]] || fail "$name: errors under load"
    awk -v g="$growth" 'BEGIN {exit !(g < 5)}' || fail "$name: resident memory grew $growth%"
}

# sequential <name> <pid> <port> <path>: one request per connection.
sequential_connections() {
    local name=$1 pid=$2 port=$3 path=$4 before after
    before=$(settled "$pid")
    python3 - "$port" "$path" "$sequential" <<'PY'
import socket, sys
port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
request = f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode()
for _ in range(count):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
        if not answer.startswith(b"HTTP/1.1 200"):
            sys.exit(f"unexpected answer: {answer[:80]!r}")
PY
    after=$(settled "$pid")
    echo "$name: $sequential sequential connections: threads and descriptors before \"$before\", after \"$after\""
    [[ $before == "$after" ]] || fail "$name: threads or descriptors left behind"
}

# A served file of 64 KiB for both programs.
python3 -c 'import sys; sys.stdout.write("".join("soak line %d\n" % i for i in range(6000))[:65536])' > "$work/served.txt"

# dodozadi
port=$(free_port)
PATH="$build/tests/support/vx/bin:$PATH" "$build/dodozadi" -port="$port" -host=127.0.0.1 > "$work/dodozadi.log" 2>&1 &
pids+=($!); pid=$!
wait_port "$port"
SOAK_FILE_PATH="/stream?file=$work/served.txt" SOAK_COMMAND_PATH="/stream?command%5B%5D=/bin/cat&command%5B%5D=$work/served.txt" \
    soak dodozadi "$pid" "$port" "$here/dodozadi.lua"
sequential_connections dodozadi "$pid" "$port" /live
kill -QUIT "$pid"; wait "$pid" || fail "dodozadi: exit status $? after SIGQUIT"

# jarvault
port=$(free_port)
mkdir -p "$work/repo/g/projects/p/repositories/maven/r"
for i in 0 1 2 3 4 5 6 7; do cp "$work/served.txt" "$work/repo/g/projects/p/repositories/maven/r/lib$i.jar"; done
"$build/jarvault" -port "$port" -dir "$work/repo" -log 1 2> "$work/jarvault.log" &
pids+=($!); pid=$!
wait_port "$port"
soak jarvault "$pid" "$port" "$here/jarvault.lua"
sequential_connections jarvault "$pid" "$port" /g/projects/p/repositories/maven/r/lib0.jar
leftovers=$(ls "$work/repo/g/projects/p/repositories/maven/r" | grep -cv '^lib[0-7]\.jar$' || true)
echo "jarvault: files beside the artifacts after the soak: $leftovers"
[[ $leftovers == 0 ]] || fail "jarvault: temporary files left behind"

# The disconnect faults at full count.
if [[ -x $build/tests/reliability_tests ]]; then
    if KZR_RELIABILITY_CLIENTS=1000 "$build/tests/reliability_tests" --gtest_brief=1 \
        --gtest_filter='DodozadiFaults.ClientsLeavingAtRandomPointsOfEveryStream' > "$work/clients.log" 2>&1; then
        echo "dodozadi: 1,000 clients leaving at random points of file, command, bundle and login streams: clean"
    else
        cat "$work/clients.log"; fail "dodozadi: 1,000 clients leaving at random points"
    fi
fi
exit $failed
