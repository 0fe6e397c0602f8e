#!/usr/bin/env bash
# Bundles whose clients read nothing: BUNDLES (1,000) at once, each of a
# snapshot of one file of 4 MiB of random bytes (it does not compress), so
# every bundle stalls with its deflate jobs in flight and its depot client
# blocked on a full pipe. Prints dodozadi's proportional set size per bundle
# and its threads once it has settled, with the CPUs it runs on (one event
# loop and one deflate thread each), and /live at 128 connections beside the
# bundles against /live alone.
#   bench/dodozadi/stalled_bundles.sh [build-dir]
source "$(dirname "$0")/common.sh"
bundles=${BUNDLES:-1000}
duration=${DURATION:-5}
command -v wrk > /dev/null || { echo "missing: wrk" >&2; exit 1; }
source "$bench_dir/../held_clients.sh"

mkdir -p "$work/snapshot"
head -c $((4 << 20)) /dev/urandom > "$work/snapshot/random.bin"
start_bundle_service "$work/snapshot"
cpus=$(taskset -pc "$dodozadi_pid" | awk -F': ' '{print $2}')
alone=$(live_rate "$dodozadi_port")
python3 "$bench_dir/../http/slow_downloads.py" "$dodozadi_port" "$dodozadi_pid" "$bundles" \
    "/stream?asset_bundle=bench&filename=bench.zip" $((duration + 2)) > "$work/held.out" &
holder=$!
until [[ -s $work/held.out ]]; do sleep 0.5; done
beside=$(live_rate "$dodozadi_port")
wait "$holder"
held=$(cat "$work/held.out")
echo "dodozadi, $bundles stalled bundles on CPUs $cpus: $held; /live alone $alone/s, beside them $beside/s"
result stalled_bundles_pss "$(field pss_kib_per_connection "$held")" - KiB - "$bundles stalled bundles, PSS per bundle"
result stalled_bundles_threads "$(field threads "$held")" - threads - \
    "$bundles stalled bundles, threads (CPUs $cpus: a loop and a deflate thread each)"
result stalled_bundles_live "$beside" "$alone" "req/s" "ratio>=0.9" \
    "/live at 128 connections beside $bundles stalled bundles, against alone"
