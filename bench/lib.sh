# Shared by the benchmark and soak scripts (sourced, not run): the tools they
# need, a work directory and the processes they start, both cleaned up at exit,
# and port helpers.

# require_tools TOOL...: exits with a message when one is missing.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
    done
}

# start_work NAME: raises the descriptor limit, sets `work` to a fresh directory
# and `pids` to an empty list; at exit every pid in `pids` is ended and the
# directory removed.
start_work() {
    ulimit -n 65536 2> /dev/null || ulimit -n "$(ulimit -Hn)"
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    pids=()
    trap cleanup EXIT
}

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 400); do (echo > "/dev/tcp/127.0.0.1/$1") 2> /dev/null && return 0; sleep 0.05; done; return 1; }

# start_nginx CPUS WORKERS HTTP: starts nginx in the foreground under
# $work/nginx-prefix with WORKERS worker processes ("auto" or a count), pinned
# to CPUS unless that is empty, without an access log, and HTTP as the rest of
# its http block (the server blocks, listening on ports the caller chose).
# Sets `nginx_master`. Workers run as the caller, so they read the files of
# the work directory, which only its owner may enter.
start_nginx() {
    local prefix=$work/nginx-prefix
    mkdir -p "$prefix/logs"
    {
        echo "daemon off;"
        [ "$(id -u)" = 0 ] && echo "user root;"
        cat <<CONF
worker_processes $2;
error_log $prefix/logs/error.log;
pid $prefix/nginx.pid;
events { worker_connections 20000; }
http {
    access_log off;
    client_body_temp_path $prefix/body;
$3
}
CONF
    } > "$prefix/nginx.conf"
    if [ -n "$1" ]; then
        taskset -c "$1" nginx -p "$prefix" -c "$prefix/nginx.conf" &
    else
        nginx -p "$prefix" -c "$prefix/nginx.conf" &
    fi
    nginx_master=$!
    pids+=("$nginx_master")
}
