#!/usr/bin/env bash
# Resident memory of both programs under a long mixed load, sampled every 10 s
# and printed a line a minute. jarvault: 64 clients, each a request every
# 140 ms (about 450/s): uploads of new 1-4 KiB files, small GETs and 1 MiB
# GETs. dodozadi: the same rate over file, command and bundle streams and
# /live. Passes when, after the warm-up, resident memory stays within 10% (or
# 1 MiB) of its value after the warm-up, and once more after the load has
# stopped and the process has settled.
#   bench/soak/memory.sh [build-dir]      MEMORY_SECONDS (600), MEMORY_WARMUP_SECONDS (60),
#                                         MEMORY_PROGRAMS ("jarvault dodozadi")
set -euo pipefail

build=$(realpath "${1:-build}")
seconds=${MEMORY_SECONDS:-600}
warmup=${MEMORY_WARMUP_SECONDS:-60}
programs=" ${MEMORY_PROGRAMS:-jarvault dodozadi} "
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
require_tools wrk python3
start_work memory-soak
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
threads() { ls "/proc/$1/task" | wc -l; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# within <name> <base KiB> <KiB> <when>: the 10% or 1 MiB rule.
within() {
    local limit=$(( $2 / 10 > 1024 ? $2 / 10 : 1024 ))
    (( $3 - $2 <= limit )) || fail "$1: resident $3 KiB $4, $(( $3 - $2 )) KiB over $2 after the warm-up"
}

# measure <name> <pid> <port> <lua script>
measure() {
    local name=$1 pid=$2 port=$3 script=$4 samples=$work/$1.rss
    wrk -t 4 -c 64 -d "$((warmup + seconds))s" --timeout 30s -s "$script" "http://127.0.0.1:$port" > "$work/$name.wrk" &
    local load=$!
    local start base peak=0 now
    start=$(date +%s)
    : > "$samples"
    while kill -0 "$load" 2> /dev/null; do
        echo "$(( $(date +%s) - start )) $(rss_kib "$pid") $(threads "$pid")" >> "$samples"
        sleep 10
    done
    wait "$load"
    base=$(awk -v t="$warmup" '$1 >= t {print $2; exit}' "$samples")
    peak=$(awk -v t="$warmup" '$1 >= t && $2 > p {p = $2} END {print p}' "$samples")
    echo "$name: $(awk '/Requests\/sec/ {print $2}' "$work/$name.wrk") requests/s," \
         "errors $(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$work/$name.wrk" || true)"
    echo "$name: minute, resident KiB, threads:"
    awk '$1 % 60 < 10 {printf "  %d  %d  %d\n", $1 / 60, $2, $3}' "$samples"
    within "$name" "$base" "$peak" "at its peak under load"
    # After the load: the threads that served it end, and memory follows.
    sleep 25
    now=$(rss_kib "$pid")
    echo "$name: after the warm-up $base KiB, peak $peak KiB, 25 s after the load $now KiB ($(threads "$pid") threads)"
    within "$name" "$base" "$now" "after the load"
}

# jarvault (its files serve dodozadi's file streams too)
mkdir -p "$work/repo/g/projects/p/repositories/maven/r"
head -c 1048576 /dev/urandom > "$work/repo/g/projects/p/repositories/maven/r/big.bin"
for i in $(seq 0 15); do head -c 1000 /dev/urandom > "$work/repo/g/projects/p/repositories/maven/r/small$i.txt"; done
if [[ $programs == *" jarvault "* ]]; then
    port=$(free_port)
    "$build/jarvault" -port "$port" -dir "$work/repo" -log 1 2> "$work/jarvault.log" &
    pids+=($!); pid=$!
    wait_port "$port"
    measure jarvault "$pid" "$port" "$here/memory-jarvault.lua"
fi
[[ $programs == *" dodozadi "* ]] || exit $failed

# dodozadi, with the stand-ins for MongoDB and the depot client
mkdir -p "$work/depot/main"
head -c 262144 /dev/urandom > "$work/depot/main/a.bin"
python3 -c 'import sys; sys.stdout.write("".join("depot line %d\n" % i for i in range(20000)))' > "$work/depot/main/b.txt"
mongo_port=$(free_port)
printf 'asset_bundles\t{"uuid": "soak", "view_paths": ["//depot/..."]}\n' > "$work/seed"
"$build/tests/support/mongo/mongo_standin" --port "$mongo_port" --seed "$work/seed" > /dev/null &
pids+=($!)
wait_port "$mongo_port"
port=$(free_port)
env "PATH=$build/tests/support/vx/bin:$PATH" "VX_STANDIN_ROOT=$work/depot" \
    "KZR_DB_URI=mongodb://127.0.0.1:$mongo_port" KZR_DB_NAME=soak \
    "$build/dodozadi" -host 127.0.0.1 -port "$port" > "$work/dodozadi.log" 2>&1 &
pids+=($!); pid=$!
wait_port "$port"
MEMORY_FILE_PATH="/stream?file=$work/repo/g/projects/p/repositories/maven/r/big.bin" \
MEMORY_COMMAND_PATH="/stream?command%5B%5D=/bin/cat&command%5B%5D=$work/depot/main/b.txt" \
    measure dodozadi "$pid" "$port" "$here/memory-dodozadi.lua"
exit $failed
