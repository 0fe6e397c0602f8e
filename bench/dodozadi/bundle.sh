#!/usr/bin/env bash
# A bundle end to end through dodozadi (MongoDB stand-in, vx stand-in printing
# the tree) against `zip -5 -r -` over the same tree written to a pipe, in one
# run, both on the server CPUs: MB/s of input and archive size. The corpus is
# about CORPUS_MB MB of the system's C and C++ headers, copied once under
# $data; each figure is the best of REPEAT runs, and both archives are tested
# with `unzip -t`.
#   bench/dodozadi/bundle.sh [build-dir]
# Needs zip and unzip.
source "$(dirname "$0")/common.sh"
repeat=${REPEAT:-2}
corpus_mb=${CORPUS_MB:-200}
for tool in zip unzip; do command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }; done

corpus=$data/corpus-${corpus_mb}MB
if [ ! -f "$corpus.done" ]; then
    rm -rf "$corpus"
    python3 "$bench_dir/make_corpus.py" /usr/include "$corpus" $((corpus_mb * 1000000))
    touch "$corpus.done"
fi
input_bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
files=$(find "$corpus" -type f | wc -l)
start_bundle_service "$corpus"

# Prints "<seconds> <archive bytes>" of the best of the runs of "$@".
best_of() {
    local best="" line
    for _ in $(seq "$repeat"); do
        line=$("$@")
        if [ -z "$best" ] || awk -v a="${line% *}" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
    done
    echo "$best"
}
ours_run() {
    local begin end
    begin=$(date +%s.%N)
    taskset -c "$client_cpus" curl -sS -o "$work/ours.zip" "http://127.0.0.1:$dodozadi_port/stream?asset_bundle=bench&filename=bench.zip"
    end=$(date +%s.%N)
    echo "$(awk -v a="$begin" -v b="$end" 'BEGIN { print b - a }') $(stat -c %s "$work/ours.zip")"
}
zip_run() {
    local begin end
    begin=$(date +%s.%N)
    (cd "$corpus" && taskset -c "$server_cpus" zip -5 -r -q - .) | taskset -c "$client_cpus" cat > "$work/peer.zip"
    end=$(date +%s.%N)
    echo "$(awk -v a="$begin" -v b="$end" 'BEGIN { print b - a }') $(stat -c %s "$work/peer.zip")"
}

echo "== bundle of $files files, $input_bytes bytes, best of $repeat (servers and zip on CPUs $server_cpus)"
read -r ours_seconds ours_bytes < <(best_of ours_run)
read -r zip_seconds zip_bytes < <(best_of zip_run)
unzip -tq "$work/ours.zip" > /dev/null || { echo "our archive does not test clean" >&2; exit 1; }
unzip -tq "$work/peer.zip" > /dev/null
[ "$(unzip -Z1 "$work/ours.zip" | grep -vc '/$')" = "$files" ] || { echo "our archive lacks files" >&2; exit 1; }
ours_speed=$(awk -v b="$input_bytes" -v s="$ours_seconds" 'BEGIN { printf "%.1f", b / s / 1e6 }')
zip_speed=$(awk -v b="$input_bytes" -v s="$zip_seconds" 'BEGIN { printf "%.1f", b / s / 1e6 }')
echo "ours $ours_speed MB/s, $ours_bytes bytes  zip -5: $zip_speed MB/s, $zip_bytes bytes"
result bundle_speed "$ours_speed" "$zip_speed" MB/s "ratio>=1.5" "Bundle end to end (${corpus_mb} MB of headers), input MB/s vs zip -5 -r -"
result bundle_size "$ours_bytes" "$zip_bytes" bytes "ratio<=1.03" "Bundle archive size vs zip -5"
