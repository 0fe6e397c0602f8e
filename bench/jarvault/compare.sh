#!/usr/bin/env bash
# Side-by-side figures for jarvault and nginx (sendfile on, WebDAV PUT) on the
# same tree in the same run, on 127.0.0.1 only: wrk for small GETs, curl for
# large downloads and uploads, resident memory while uploading and while
# holding many idle keep-alive connections.
#   bench/jarvault/compare.sh [path/to/jarvault]
# Needs nginx (with the dav module), wrk, curl and python3.
set -euo pipefail

jarvault=${1:-build/jarvault}
duration=${DURATION:-10}
big_mib=${BIG_MIB:-256}
held=${HELD_CONNECTIONS:-5000}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
require_tools nginx wrk curl python3 sha1sum
start_work jarvault-bench
resident_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

repo=org/projects/p/repositories/maven/r
for server in jarvault nginx; do
    mkdir -p "$work/$server/$repo"
    head -c 1024 /dev/urandom > "$work/$server/$repo/small.bin"
    head -c $((big_mib << 20)) /dev/zero > "$work/$server/$repo/big.bin"
done
head -c $((big_mib << 20)) /dev/urandom > "$work/upload.bin"
sha1sum "$work/upload.bin" | cut -d' ' -f1 > "$work/upload.bin.sha1"

jarvault_port=$(free_port)
"$jarvault" -port "$jarvault_port" -dir "$work/jarvault" -log 0 2> "$work/jarvault.log" &
pids+=($!)
jarvault_pid=$!

nginx_port=$(free_port)
start_nginx "" auto "
    sendfile on;
    tcp_nopush on;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/nginx;
        location / {
            dav_methods PUT DELETE;
            create_full_put_path on;
            client_max_body_size 0;
        }
    }"
wait_port "$jarvault_port" && wait_port "$nginx_port"

for server in jarvault nginx; do
    port_var=${server}_port
    port=${!port_var}
    base="http://127.0.0.1:$port/$repo"
    echo "== $server"
    for connections in 16 128; do
        rate=$(wrk -t4 -c"$connections" -d"${duration}s" "$base/small.bin" | awk '/Requests\/sec/ {print $2}')
        echo "GET 1 KiB, $connections connections: $rate requests/s"
    done
    speed=$(curl -s -o /dev/null -w '%{speed_download}' "$base/big.bin")
    echo "GET $big_mib MiB: $((${speed%.*} >> 20)) MiB/s"
    if [ "$server" = jarvault ]; then
        before=$(resident_kib "$jarvault_pid")
        peak=$before
        curl -s -o /dev/null -T "$work/upload.bin" -w '%{speed_upload}\n' "$base/up.bin" > "$work/speed" &
        upload=$!
        while kill -0 "$upload" 2> /dev/null; do
            now=$(resident_kib "$jarvault_pid"); [ "$now" -gt "$peak" ] && peak=$now; sleep 0.02
        done
        speed=$(cat "$work/speed")
        echo "PUT $big_mib MiB: $((${speed%.*} >> 20)) MiB/s (resident $before KiB before, $peak KiB at most)"
    else
        speed=$(curl -s -o /dev/null -T "$work/upload.bin" -w '%{speed_upload}' "$base/up.bin")
        echo "PUT $big_mib MiB: $((${speed%.*} >> 20)) MiB/s"
    fi
    start=$(date +%s.%N)
    curl -s -o /dev/null -T "$work/upload.bin" "$base/up2.bin"
    curl -s -o /dev/null -T "$work/upload.bin.sha1" "$base/up2.bin.sha1"
    end=$(date +%s.%N)
    echo "PUT $big_mib MiB then its .sha1: $(python3 -c "print(int($big_mib / ($end - $start)))") MiB/s"
done

echo "== resident memory per held keep-alive connection"
python3 "$here/hold_connections.py" "$jarvault_port" "$jarvault_pid" "$held" "/$repo/small.bin" | sed 's/^/jarvault: /'
nginx_workers=$(pgrep -d, -P "$nginx_master")
python3 "$here/hold_connections.py" "$nginx_port" "$nginx_workers" "$held" "/$repo/small.bin" | sed 's/^/nginx workers: /'
