#!/usr/bin/env bash
# What slow clients cost the platform HTTP server: N connections each sending
# one byte of a request head per second (bench/http/slow_heads.py), beside a
# client making ordinary requests. Loopback only, bounded in count and time.
#   bench/http/slow_heads.sh [build-dir]   (SLOW_CONNECTIONS, SLOW_SECONDS)
set -euo pipefail

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
require_tools python3
start_work slow-heads
port=$(free_port)
"$build/bench/http/http_bench_hello_server" "$port" &
pids+=($!)
wait_port "$port"
python3 "$here/slow_heads.py" "$port" "${pids[0]}" "${SLOW_CONNECTIONS:-10000}" "${SLOW_SECONDS:-20}"
