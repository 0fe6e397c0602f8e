#!/bin/sh
# What the access log and metrics cost: jarvault's 1 KiB GET and dodozadi's
# /live under wrk, each against two instances of the same build in one run,
# one plain and one with -access-log FILE and -metrics-port N (scraped every
# second meanwhile, as Prometheus would). Rounds alternate the two; the line
# per case gives the median requests/s of each and their ratio, and a RESULT
# line for bench/report.md (goal: at most 5% lost).
#   bench/operations/overhead.sh [build-dir] [seconds] [rounds]
#   (defaults: build, $DURATION or 5, $ROUNDS or 7)
set -eu
build=${1:-build}
seconds=${2:-${DURATION:-5}}
rounds=${3:-${ROUNDS:-7}}
work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 100); do curl -sf "http://127.0.0.1:$1$2" >/dev/null && return 0; sleep 0.05; done; return 1; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

artifact=org/projects/p/repositories/maven/r/small.bin
mkdir -p "$work/repo/$(dirname "$artifact")"
head -c 1024 /dev/urandom >"$work/repo/$artifact"

start() {  # name, program, extra flags...: prints the port
    name=$1 program=$2
    shift 2
    port=$(free_port)
    if [ "$program" = jarvault ]; then
        "$build/jarvault" -port "$port" -dir "$work/repo" -log 0 "$@" >/dev/null 2>&1 &
    else
        "$build/dodozadi" -port "$port" -host 127.0.0.1 "$@" >/dev/null 2>&1 &
    fi
    pids="$pids $!"
    echo "$port" >"$work/$name.port"
}

metrics_j=$(free_port)
metrics_d=$(free_port)
start jarvault-off jarvault
start jarvault-on jarvault -access-log "$work/jarvault-access.log" -metrics-port "$metrics_j"
start dodozadi-off dodozadi
start dodozadi-on dodozadi -access-log "$work/dodozadi-access.log" -metrics-port "$metrics_d"
for name in jarvault-off jarvault-on; do wait_for "$(cat "$work/$name.port")" "/$artifact"; done
for name in dodozadi-off dodozadi-on; do wait_for "$(cat "$work/$name.port")" /live; done

# Scrapes every second, as Prometheus would.
(while :; do
    curl -s -o /dev/null "http://127.0.0.1:$metrics_j/metrics"
    curl -s -o /dev/null "http://127.0.0.1:$metrics_d/metrics"
    sleep 1
done) &
pids="$pids $!"

for case in "jarvault /$artifact 1KiB-GET" "dodozadi /live /live"; do
    set -- $case
    program=$1 path=$2 shown=$3
    for connections in 16 128; do
        : >"$work/off" && : >"$work/on"
        for _ in $(seq "$rounds"); do
            for mode in off on; do
                port=$(cat "$work/$program-$mode.port")
                wrk -t2 -c"$connections" -d"${seconds}s" "http://127.0.0.1:$port$path" |
                    awk '/^Requests\/sec:/ {print $2}' >>"$work/$mode"
            done
        done
        off=$(median <"$work/off")
        on=$(median <"$work/on")
        printf '%-9s %-8s %4d connections  off %10s  on %10s req/s  on/off %s\n' "$program" "$shown" "$connections" \
            "$off" "$on" "$(awk -v a="$on" -v b="$off" 'BEGIN {printf "%.3f", a / b}')"
        echo "RESULT operator_view_${program}_$connections $on $off req/s ratio>=0.95" \
            "$program $shown, $connections connections, with the access log and metrics on vs both off (same build)"
    done
done
wc -l "$work/jarvault-access.log" "$work/dodozadi-access.log" | sed 's|'"$work"'/||'
