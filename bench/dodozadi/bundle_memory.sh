#!/usr/bin/env bash
# dodozadi's resident memory while it streams a bundle of a large snapshot:
# SNAPSHOT_GB GiB (10 by default) of sparse files, half of it one file, printed by
# the vx stand-in, the archive sent to /dev/null. Sampled every 0.1 s; the
# figures are the peak above idle and the growth from the first half of the
# stream to the second (flat: about 0). The service deflates with 4 workers.
#   bench/dodozadi/bundle_memory.sh [build-dir]
source "$(dirname "$0")/common.sh"
snapshot_gb=${SNAPSHOT_GB:-10}

tree=$work/snapshot
mkdir -p "$tree/rest"
truncate -s $((snapshot_gb << 29)) "$tree/big.bin"
for i in 1 2 3 4 5; do truncate -s $(((snapshot_gb << 29) / 5)) "$tree/rest/part$i.bin"; done
# Four workers, the depot client stand-in and the copy of its output.
server_cpus=${SERVER_CPUS:-0-4}
client_cpus=${CLIENT_CPUS:-5-7}
start_bundle_service "$tree" KZR_DODOZADI_BUNDLE_WORKERS=4
sleep 0.5
idle=$(resident_kib "$dodozadi_pid")

taskset -c "$client_cpus" curl -sS -o /dev/null -w '%{size_download} %{time_total}\n' \
    "http://127.0.0.1:$dodozadi_port/stream?asset_bundle=bench&filename=snapshot.zip" > "$work/curl.out" &
download=$!
: > "$work/samples"
while kill -0 "$download" 2> /dev/null; do
    resident_kib "$dodozadi_pid" >> "$work/samples"
    sleep 0.1
done
wait "$download"
read -r archive_bytes seconds < "$work/curl.out"
read -r peak growth < <(awk -v idle="$idle" '{ v[NR] = $1 } END {
    half = int(NR / 2); for (i = 1; i <= NR; i++) { if (v[i] > peak) peak = v[i]; if (i <= half) { if (v[i] > first) first = v[i] } else if (v[i] > second) second = v[i] }
    printf "%.1f %.1f\n", (peak - idle) / 1024, (second - first) / 1024 }' "$work/samples")
echo "== bundle of a ${snapshot_gb} GiB snapshot: ${seconds}s, archive $archive_bytes bytes, $(wc -l < "$work/samples") samples"
echo "idle $idle KiB; peak $peak MiB above idle; second half minus first half $growth MiB"
result bundle_memory_peak "$peak" - MiB "ours<=16" "Bundle of a ${snapshot_gb} GiB snapshot (half of it one file): resident memory above idle"
result bundle_memory_growth "$growth" - MiB - "Bundle of a ${snapshot_gb} GiB snapshot: resident growth, second half over first"
