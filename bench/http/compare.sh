#!/usr/bin/env bash
# Side-by-side figures for the platform HTTP server and its peers, in one run,
# on 127.0.0.1 only, servers and load tools pinned to separate cores:
#  1. a fixed 15-byte answer at 16, 128 and 1024 keep-alive connections (wrk),
#     against nginx's "return 200";
#  2. flushed 4096-byte chunks from one handler, against a minimal chunk
#     writer (chunk_writer.c) with and without TCP_NODELAY (curl);
#  3. resident memory per idle keep-alive connection, 5000 of them, against
#     nginx.
#   bench/http/compare.sh [build-dir]
# Needs nginx, wrk, curl, python3 and taskset.
set -euo pipefail

build=${1:-build}
duration=${DURATION:-10}
chunk_mib=${CHUNK_MIB:-2048}
held=${HELD_CONNECTIONS:-5000}
server_cpus=${SERVER_CPUS:-0,1}
client_cpus=${CLIENT_CPUS:-2-5}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
require_tools nginx wrk curl python3 taskset
start_work http-bench
requests_per_second() { taskset -c "$client_cpus" wrk -t 4 -c "$2" -d "${duration}s" "http://127.0.0.1:$1/" | awk '/Requests\/sec/ {print $2}'; }
mb_per_second() { taskset -c "$client_cpus" curl -s -o /dev/null -w '%{speed_download}' "$1" | awk '{printf "%.0f", $1 / 1e6}'; }

ours_port=$(free_port)
taskset -c "$server_cpus" "$build/bench/http/http_bench_hello_server" "$ours_port" &
pids+=($!)
ours_pid=$!

nginx_port=$(free_port)
workers=$(( $(tr -cd ',' <<< "$server_cpus" | wc -c) + 1 ))
start_nginx "$server_cpus" "$workers" "
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$nginx_port;
        location / { default_type text/plain; return 200 \"Hello, World!\\r\\n\"; }
    }"

chunk_nodelay_port=$(free_port)
chunk_delay_port=$(free_port)
taskset -c "$server_cpus" "$build/bench/http/http_bench_chunk_writer" "$chunk_nodelay_port" 1 "$chunk_mib" &
pids+=($!)
taskset -c "$server_cpus" "$build/bench/http/http_bench_chunk_writer" "$chunk_delay_port" 0 "$chunk_mib" &
pids+=($!)
for port in "$ours_port" "$nginx_port" "$chunk_nodelay_port" "$chunk_delay_port"; do wait_port "$port"; done

echo "== 15-byte answer, requests/s (servers on CPUs $server_cpus, wrk on $client_cpus, ${duration}s each)"
for connections in 16 128 1024; do
    ours=$(requests_per_second "$ours_port" "$connections")
    nginx=$(requests_per_second "$nginx_port" "$connections")
    awk -v c="$connections" -v o="$ours" -v n="$nginx" \
        'BEGIN { printf "%4d connections: ours %10.0f  nginx %10.0f  ratio %.2f\n", c, o, n, o / n }'
done

echo "== flushed 4096-byte chunks, ${chunk_mib} MiB, MB/s"
ours=$(mb_per_second "http://127.0.0.1:$ours_port/chunks?mib=$chunk_mib")
nodelay=$(mb_per_second "http://127.0.0.1:$chunk_nodelay_port/")
delay=$(mb_per_second "http://127.0.0.1:$chunk_delay_port/")
awk -v o="$ours" -v n="$nodelay" -v d="$delay" 'BEGIN {
    printf "ours (TCP_NODELAY) %6d   minimal writer: TCP_NODELAY %6d, Nagle %6d   ratio to the same options %.2f\n", o, n, d, o / n }'

echo "== ${held} idle keep-alive connections, resident memory"
python3 "$here/../jarvault/hold_connections.py" "$ours_port" "$ours_pid" "$held" / | sed 's/^/ours: /'
nginx_workers=$(pgrep -d, -P "$nginx_master")
python3 "$here/../jarvault/hold_connections.py" "$nginx_port" "$nginx_workers" "$held" / | sed 's/^/nginx workers: /'
