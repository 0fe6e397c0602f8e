#!/usr/bin/env bash
# The short-answer rows of the event-loop HTTP layer, beside nginx in one run
# on 127.0.0.1, servers and load pinned to separate cores:
#  1. requests/s and p99 latency at 16, 128 and 1024 keep-alive connections
#     (wrk) for the 15-byte answer of bench/http/hello_server, dodozadi's
#     /live and a jarvault GET of a 1 KiB file, each against nginx serving the
#     same bytes (return 200 / a static file) with one worker per server core;
#     rounds alternate which server goes first, and the medians are compared;
#  2. /live at 128 connections alone and while 64 rate-limited downloads
#     stream a large file from dodozadi (/stream?file=).
#   bench/http/goals.sh [build-dir]
# Needs nginx, wrk, curl, python3 and taskset.
set -euo pipefail

build=${1:-build}
duration=${DURATION:-5}
rounds=${ROUNDS:-3}
connection_counts=${CONNECTIONS:-16 128 1024}
streams=${STREAMS:-64}
stream_rate=${STREAM_RATE:-1M}
server_cpus=${SERVER_CPUS:-0,1}
client_cpus=${CLIENT_CPUS:-2-5}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
require_tools nginx wrk curl python3 taskset
start_work http-goals

# "requests/s p99-in-microseconds" of one wrk run; a run that saw answers
# other than 2xx or 3xx measured something else, so it ends the benchmark.
measure() {
    taskset -c "$client_cpus" wrk -t 4 -c "$2" -d "${duration}s" --latency "$1" | awk -v url="$1" '
        /Non-2xx or 3xx responses/ { print "not 2xx or 3xx from " url ": " $0 > "/dev/stderr"; failed = 1 }
        /^Requests\/sec:/ { rate = $2 }
        $1 == "99%" {
            value = $2 + 0; unit = $2; sub(/^[0-9.]+/, "", unit)
            p99 = unit == "ms" ? value * 1000 : unit == "s" ? value * 1e6 : value
        }
        END { if (failed) exit 1; printf "%.0f %.0f\n", rate, p99 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

repo=org/projects/p/repositories/maven/r
mkdir -p "$work/files/$repo"
head -c 1024 /dev/urandom > "$work/files/$repo/small.bin"
head -c $((256 << 20)) /dev/urandom > "$work/large.bin"

hello_port=$(free_port)
taskset -c "$server_cpus" "$build/bench/http/http_bench_hello_server" "$hello_port" &
pids+=($!)
dodozadi_port=$(free_port)
# dodozadi's line per request is dropped, as nginx keeps no access log here.
taskset -c "$server_cpus" "$build/dodozadi" -host 127.0.0.1 -port "$dodozadi_port" > /dev/null 2> "$work/dodozadi.log" &
pids+=($!)
jarvault_port=$(free_port)
taskset -c "$server_cpus" "$build/jarvault" -port "$jarvault_port" -dir "$work/files" -log 0 2> "$work/jarvault.log" &
pids+=($!)

nginx_port=$(free_port)
workers=$(( $(tr -cd ',' <<< "$server_cpus" | wc -c) + 1 ))
start_nginx "$server_cpus" "$workers" "
    keepalive_requests 1000000;
    sendfile on;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/files;
        location = / { default_type text/plain; return 200 \"Hello, World!\\r\\n\"; }
        location = /live { default_type \"application/json; charset=utf-8\"; return 200 '{\"status\":\"ok\"}'; }
    }"
for port in "$hello_port" "$dodozadi_port" "$jarvault_port" "$nginx_port"; do wait_port "$port"; done

rows=("15-byte answer|$hello_port|/|/"
      "dodozadi /live|$dodozadi_port|/live|/live"
      "jarvault GET 1 KiB|$jarvault_port|/$repo/small.bin|/$repo/small.bin")
echo "== requests/s and p99 (us), medians of $rounds rounds of ${duration}s; servers on CPUs $server_cpus, wrk on $client_cpus"
for row in "${rows[@]}"; do
    IFS='|' read -r name ours_port ours_path nginx_path <<< "$row"
    for connections in $connection_counts; do
        : > "$work/rates.ours" && : > "$work/rates.nginx"
        for round in $(seq "$rounds"); do
            first=ours
            (( round % 2 == 0 )) && first=nginx
            for server in $first $([ $first = ours ] && echo nginx || echo ours); do
                if [ "$server" = ours ]; then url="http://127.0.0.1:$ours_port$ours_path"
                else url="http://127.0.0.1:$nginx_port$nginx_path"; fi
                measure "$url" "$connections" >> "$work/rates.$server"
            done
        done
        ours_rate=$(cut -d' ' -f1 "$work/rates.ours" | median); nginx_rate=$(cut -d' ' -f1 "$work/rates.nginx" | median)
        ours_p99=$(cut -d' ' -f2 "$work/rates.ours" | median); nginx_p99=$(cut -d' ' -f2 "$work/rates.nginx" | median)
        awk -v n="$name" -v c="$connections" -v o="$ours_rate" -v g="$nginx_rate" -v op="$ours_p99" -v gp="$nginx_p99" \
            'BEGIN { printf "%-19s %4d conns: ours %8.0f nginx %8.0f ratio %.2f | p99 ours %6.0f nginx %6.0f ratio %.2f\n",
                     n, c, o, g, o / g, op, gp, op / gp }'
    done
done

echo "== dodozadi /live at 128 connections, alone and beside $streams downloads at $stream_rate/s each"
live="http://127.0.0.1:$dodozadi_port/live"
alone=$(measure "$live" 128)
download_pids=()
for _ in $(seq "$streams"); do
    taskset -c "$client_cpus" curl -s -o /dev/null --limit-rate "$stream_rate" \
        "http://127.0.0.1:$dodozadi_port/stream?file=$work/large.bin" &
    download_pids+=($!)
    pids+=($!)
done
sleep 1
beside=$(measure "$live" 128)
for pid in "${download_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
read -r alone_rate alone_p99 <<< "$alone"
read -r beside_rate beside_p99 <<< "$beside"
awk -v a="$alone_rate" -v b="$beside_rate" -v ap="$alone_p99" -v bp="$beside_p99" \
    'BEGIN { printf "alone %8.0f req/s p99 %6.0f us | beside the downloads %8.0f req/s p99 %6.0f us | rate ratio %.2f\n",
             a, ap, b, bp, b / a }'
