# Shared by the bundle benchmark scripts (sourced, not run): tools, ports,
# pinning, clean-up of the processes a script starts, the service with its
# stand-ins, and the result lines that bench/run-all collects:
#   RESULT <id> <ours> <peer> <unit> <goal> <scenario text...>
# <goal> is "ratio>=X" or "ratio<=X" (ours / peer), "ours<=X", "ours==X", or
# "-" for a figure reported without a goal; "-" stands for a missing figure.
set -euo pipefail

build=${1:-build}
build=$(cd "$build" && pwd)
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
server_cpus=${SERVER_CPUS:-0,1}
client_cpus=${CLIENT_CPUS:-2-5}
data=${BENCH_DATA:-/tmp/dodozadi-bench-data}
for tool in curl python3 taskset; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)"
mkdir -p "$data"

work=$(mktemp -d /tmp/dodozadi-bench.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

result() { echo "RESULT $*"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 400); do (echo > "/dev/tcp/127.0.0.1/$1") 2> /dev/null && return 0; sleep 0.05; done; return 1; }
resident_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

# Starts the MongoDB stand-in, seeded with the asset bundle "bench" (every
# depot path), and dodozadi on a free port, pinned to the server CPUs, with
# the vx stand-in first on PATH printing the tree $1 and the further
# arguments as extra environment entries. Sets dodozadi_port and
# dodozadi_pid; the service's log goes to $work/dodozadi.log.
start_bundle_service() {
    local mongo_port
    mongo_port=$(free_port)
    printf 'asset_bundles\t{"uuid": "bench", "view_paths": ["//depot/..."]}\n' > "$work/seed"
    "$build/tests/support/mongo/mongo_standin" --port "$mongo_port" --seed "$work/seed" > /dev/null &
    pids+=($!)
    wait_port "$mongo_port"
    dodozadi_port=$(free_port)
    env "PATH=$build/tests/support/vx/bin:$PATH" "VX_STANDIN_ROOT=$1" \
        "KZR_DB_URI=mongodb://127.0.0.1:$mongo_port" KZR_DB_NAME=bench "${@:2}" \
        taskset -c "$server_cpus" "$build/dodozadi" -host 127.0.0.1 -port "$dodozadi_port" > "$work/dodozadi.log" 2>&1 &
    dodozadi_pid=$!
    pids+=("$dodozadi_pid")
    wait_port "$dodozadi_port"
}
