#!/bin/sh
# /live of dodozadi and nginx answering the same 15-byte JSON body, side by
# side in one run: requests per second and 99th-percentile latency with wrk
# at 16 and 128 keep-alive connections, on free ports of 127.0.0.1.
#   bench/live_wrk.sh [build-dir] [seconds]     (defaults: build, 10)
set -eu
build=${1:-build}
seconds=${2:-10}
work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 100); do curl -sf "http://127.0.0.1:$1$2" >/dev/null && return 0; sleep 0.05; done; return 1; }

dodozadi_port=$(free_port)
"$build/dodozadi" -port="$dodozadi_port" -host=127.0.0.1 >/dev/null &
pids="$pids $!"

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work;
    server {
        listen 127.0.0.1:$nginx_port;
        location = /live { default_type "application/json; charset=utf-8"; return 200 '{"status":"ok"}'; }
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids="$pids $!"

wait_for "$dodozadi_port" /live
wait_for "$nginx_port" /live

# One line per run: server, connections, requests/s, p99 latency.
for connections in 16 128; do
    for server in dodozadi nginx; do
        port=$dodozadi_port
        [ "$server" = nginx ] && port=$nginx_port
        wrk -t2 -c"$connections" -d"${seconds}s" --latency "http://127.0.0.1:$port/live" >"$work/wrk.out"
        rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
        p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.out")
        printf '%-9s %4d connections  %12s req/s  p99 %s\n' "$server" "$connections" "$rps" "$p99"
    done
done
