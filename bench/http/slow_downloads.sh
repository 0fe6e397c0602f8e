#!/usr/bin/env bash
# Long downloads to clients that read nothing, HELD_DOWNLOADS (10,000) at once
# of each kind: a jarvault GET of a 64 MiB file and the same file from nginx
# (one worker per server core), a dodozadi file= stream of it, and
# COMMAND_STREAMS (1,000) dodozadi command[]=cat streams of it, each of which
# runs a process and holds four descriptors (so 4,000 fit a limit of 20,000
# descriptors). Prints the proportional set size per held connection and the
# threads of each server while they are held, and /live at 128 connections
# beside the held dodozadi streams against /live alone; each kind of dodozadi
# stream runs in a fresh process.
#   bench/http/slow_downloads.sh [build-dir]
set -euo pipefail

build=$(realpath "${1:-build}")
held=${HELD_DOWNLOADS:-10000}
commands=${COMMAND_STREAMS:-1000}
duration=${DURATION:-5}
server_cpus=${SERVER_CPUS:-0,1}
client_cpus=${CLIENT_CPUS:-2-5}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
require_tools nginx wrk python3 taskset
start_work slow-downloads
. "$here/../held_clients.sh"
result() { echo "RESULT $*"; }

repo=org/projects/p/repositories/maven/r
mkdir -p "$work/repo/$repo"
head -c $((64 << 20)) /dev/urandom > "$work/repo/$repo/big.bin"
big=$work/repo/$repo/big.bin

# jarvault and nginx
port=$(free_port)
taskset -c "$server_cpus" "$build/jarvault" -port "$port" -dir "$work/repo" -log 0 2> "$work/jarvault.log" &
pids+=($!); jarvault_pid=$!
wait_port "$port"
ours=$(python3 "$here/slow_downloads.py" "$port" "$jarvault_pid" "$held" "/$repo/big.bin")
nginx_port=$(free_port)
workers=$(awk -F, '{print NF}' <<< "$server_cpus")
start_nginx "$server_cpus" "$workers" "server { listen 127.0.0.1:$nginx_port; root $work/repo; }"
sleep 0.5
nginx_pids=$(pgrep -P "$nginx_master" | paste -sd,)
peer=$(python3 "$here/slow_downloads.py" "$nginx_port" "$nginx_master,$nginx_pids" "$held" "/$repo/big.bin")
echo "jarvault: $ours; nginx: $peer"
result slow_jarvault_pss "$(field pss_kib_per_connection "$ours")" "$(field pss_kib_per_connection "$peer")" \
    KiB "ours<=10" "$held slow 64 MiB downloads, PSS per connection"
result slow_jarvault_threads "$(field threads "$ours")" "$(field threads "$peer")" threads - \
    "$held slow 64 MiB downloads, threads"

# dodozadi, a fresh process for each kind, so that one kind's figures do not
# draw on memory another left free
for kind in file command; do
    port=$(free_port)
    taskset -c "$server_cpus" "$build/dodozadi" -host 127.0.0.1 -port "$port" > "$work/dodozadi.log" 2>&1 &
    pids+=($!); dodozadi_pid=$!
    wait_port "$port"
    alone=$(live_rate "$port")
    count=$held target="/stream?file=$big"
    [[ $kind == command ]] && count=$commands target="/stream?command%5B%5D=cat&command%5B%5D=$big"
    python3 "$here/slow_downloads.py" "$port" "$dodozadi_pid" "$count" "$target" $((duration + 2)) > "$work/$kind.out" &
    holder=$!
    until [[ -s $work/$kind.out ]]; do sleep 0.5; done
    beside=$(live_rate "$port")
    wait "$holder"
    ours=$(cat "$work/$kind.out")
    echo "dodozadi $kind streams: $ours; /live alone $alone/s, beside them $beside/s"
    result "slow_dodozadi_${kind}_pss" "$(field pss_kib_per_connection "$ours")" - KiB "ours<=10" \
        "$count slow dodozadi $kind streams, PSS per connection"
    result "slow_dodozadi_${kind}_threads" "$(field threads "$ours")" - threads - \
        "$count slow dodozadi $kind streams, threads"
    result "slow_dodozadi_${kind}_live" "$beside" "$alone" "req/s" "ratio>=0.9" \
        "/live at 128 connections beside $count slow $kind streams, against alone"
    kill "$dodozadi_pid"
    wait "$dodozadi_pid" 2> /dev/null || true
done
