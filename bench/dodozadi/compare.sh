#!/usr/bin/env bash
# Side-by-side figures for dodozadi's streaming and its peers, in one run, on
# 127.0.0.1 only, servers and curl pinned to separate cores:
#  1. a file through /stream?file=, against a minimal writer of flushed
#     4096-byte chunks reading the same file, and nginx forced to 4 KiB
#     chunked output (server-side includes on, 4 KiB output buffers);
#  2. `cat` of the file through /stream?command[]=, against the minimal
#     writer reading `cat` through a pipe;
#  3. many slow command streams (clients reading 1 KiB/s): the service's
#     resident memory, and its threads, descriptors and children after them.
#   bench/dodozadi/compare.sh [build-dir]
# Needs nginx, curl, python3 and taskset.
set -euo pipefail

build=${1:-build}
file_mib=${FILE_MIB:-1024}
streams=${STREAMS:-1000}
slow_seconds=${SLOW_SECONDS:-20}
rounds=${ROUNDS:-3}
server_cpus=${SERVER_CPUS:-0,1}
client_cpus=${CLIENT_CPUS:-2-5}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
require_tools nginx curl python3 taskset
start_work dodozadi-bench
# The best of several downloads, in MB/s.
mb_per_second() {
    for _ in $(seq "$rounds"); do
        taskset -c "$client_cpus" curl -s -o /dev/null -w '%{speed_download}\n' "$1"
    done | sort -n | tail -1 | awk '{printf "%.0f", $1 / 1e6}'
}

data="$work/data.bin"
head -c $((file_mib << 20)) /dev/urandom > "$data"

ours_port=$(free_port)
taskset -c "$server_cpus" "$build/dodozadi" -host 127.0.0.1 -port "$ours_port" > "$work/dodozadi.log" &
pids+=($!)
ours_pid=$!

file_port=$(free_port)
nagle_port=$(free_port)
cat_port=$(free_port)
taskset -c "$server_cpus" "$build/bench/dodozadi/dodozadi_bench_source_chunk_writer" "$file_port" 1 "$data" &
pids+=($!)
taskset -c "$server_cpus" "$build/bench/dodozadi/dodozadi_bench_source_chunk_writer" "$nagle_port" 0 "$data" &
pids+=($!)
taskset -c "$server_cpus" "$build/bench/dodozadi/dodozadi_bench_source_chunk_writer" "$cat_port" 1 "$data" cat &
pids+=($!)

nginx_port=$(free_port)
start_nginx "$server_cpus" 1 "
    server {
        listen 127.0.0.1:$nginx_port;
        location = /data.bin {
            root $work;
            default_type application/octet-stream;
            sendfile off;
            output_buffers 1 4k;
            ssi on;
            ssi_types *;
        }
    }"
for port in "$ours_port" "$file_port" "$nagle_port" "$cat_port" "$nginx_port"; do wait_port "$port"; done

echo "== ${file_mib} MiB file in 4096-byte chunks, MB/s, best of $rounds (servers on CPUs $server_cpus, curl on $client_cpus)"
ours=$(mb_per_second "http://127.0.0.1:$ours_port/stream?file=$data")
minimal=$(mb_per_second "http://127.0.0.1:$file_port/")
nginx=$(mb_per_second "http://127.0.0.1:$nginx_port/data.bin")
awk -v o="$ours" -v m="$minimal" -v n="$nginx" 'BEGIN {
    printf "dodozadi %6d   minimal writer %6d   nginx %6d   dodozadi/minimal %.2f\n", o, m, n, o / m }'
echo "minimal writer without TCP_NODELAY $(mb_per_second "http://127.0.0.1:$nagle_port/")"

echo "== cat of the same file through a pipe, MB/s, best of $rounds"
ours=$(mb_per_second "http://127.0.0.1:$ours_port/stream?command%5B%5D=cat&command%5B%5D=$data")
minimal=$(mb_per_second "http://127.0.0.1:$cat_port/")
awk -v o="$ours" -v m="$minimal" 'BEGIN {
    printf "dodozadi %6d   minimal writer %6d   dodozadi/minimal %.2f\n", o, m, o / m }'

echo "== ${streams} slow command streams (cat of the file, clients reading 1 KiB/s) for ${slow_seconds}s"
python3 "$here/slow_streams.py" "$ours_port" "$ours_pid" "$streams" \
    "/stream?command%5B%5D=cat&command%5B%5D=$data" "$slow_seconds"
