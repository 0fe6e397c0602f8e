#!/usr/bin/env bash
# A bundle end to end through dodozadi (MongoDB stand-in, vx stand-in printing
# the tree) with 1, 2 and 4 deflate workers, against `zip -5 -r -` over the
# same tree written to a pipe, in one run, all on the server CPUs: MB/s of
# input and archive size. The corpus is about CORPUS_MB MB of the system's C
# and C++ headers, copied once under $data; each figure is the best of REPEAT
# runs; the archives of every worker count must be the same byte for byte,
# and ours and zip's are tested with `unzip -t`.
#   bench/dodozadi/bundle.sh [build-dir]
# Needs zip and unzip.
source "$(dirname "$0")/common.sh"
# Four workers, the depot client stand-in and the copy of its output need
# five CPUs; the client gets the others.
server_cpus=${SERVER_CPUS:-0-4}
client_cpus=${CLIENT_CPUS:-5-7}
repeat=${REPEAT:-2}
corpus_mb=${CORPUS_MB:-200}
for tool in zip unzip cmp; do command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }; done

corpus=$data/corpus-${corpus_mb}MB
if [ ! -f "$corpus.done" ]; then
    rm -rf "$corpus"
    python3 "$bench_dir/make_corpus.py" /usr/include "$corpus" $((corpus_mb * 1000000))
    touch "$corpus.done"
fi
input_bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
files=$(find "$corpus" -type f | wc -l)

# Prints "<seconds> <archive bytes>" of the best of the runs of "$@".
best_of() {
    local best="" line
    for _ in $(seq "$repeat"); do
        line=$("$@")
        if [ -z "$best" ] || awk -v a="${line% *}" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
    done
    echo "$best"
}
# One download into $work/ours-$1.zip.
ours_run() {
    local begin end
    begin=$(date +%s.%N)
    taskset -c "$client_cpus" curl -sS -o "$work/ours-$1.zip" "http://127.0.0.1:$dodozadi_port/stream?asset_bundle=bench&filename=bench.zip"
    end=$(date +%s.%N)
    echo "$(awk -v a="$begin" -v b="$end" 'BEGIN { print b - a }') $(stat -c %s "$work/ours-$1.zip")"
}
zip_run() {
    local begin end
    begin=$(date +%s.%N)
    (cd "$corpus" && taskset -c "$server_cpus" zip -5 -r -q - .) | taskset -c "$client_cpus" cat > "$work/peer.zip"
    end=$(date +%s.%N)
    echo "$(awk -v a="$begin" -v b="$end" 'BEGIN { print b - a }') $(stat -c %s "$work/peer.zip")"
}
speed() { awk -v b="$input_bytes" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }

echo "== bundle of $files files, $input_bytes bytes, best of $repeat (servers and zip on CPUs $server_cpus)"
read -r zip_seconds zip_bytes < <(best_of zip_run)
zip_speed=$(speed "$zip_seconds")
echo "zip -5: $zip_speed MB/s, $zip_bytes bytes"
for workers in 1 2 4; do
    start_bundle_service "$corpus" "KZR_DODOZADI_BUNDLE_WORKERS=$workers"
    read -r seconds ours_bytes < <(best_of ours_run "$workers")
    kill "$dodozadi_pid"
    speeds[$workers]=$(speed "$seconds")
    echo "ours, $workers workers: ${speeds[$workers]} MB/s, $ours_bytes bytes"
    cmp -s "$work/ours-1.zip" "$work/ours-$workers.zip" || { echo "the archive of $workers workers differs from 1 worker's" >&2; exit 1; }
done
unzip -tq "$work/ours-1.zip" > /dev/null || { echo "our archive does not test clean" >&2; exit 1; }
unzip -tq "$work/peer.zip" > /dev/null
[ "$(unzip -Z1 "$work/ours-1.zip" | grep -vc '/$')" = "$files" ] || { echo "our archive lacks files" >&2; exit 1; }
result bundle_speed "${speeds[1]}" "$zip_speed" MB/s "ratio>=1.5" "Bundle end to end (${corpus_mb} MB of headers), 1 worker, input MB/s vs zip -5 -r -"
result bundle_speed_2 "${speeds[2]}" "$zip_speed" MB/s "ratio>=2.2" "Bundle end to end, 2 workers (the default), vs zip -5 -r -"
result bundle_speed_4 "${speeds[4]}" "$zip_speed" MB/s "ratio>=2.8" "Bundle end to end, 4 workers, vs zip -5 -r -"
result bundle_size "$ours_bytes" "$zip_bytes" bytes "ratio<=0.98" "Bundle archive size vs zip -5 (the same for every worker count)"
