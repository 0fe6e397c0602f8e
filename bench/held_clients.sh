# Shared by the scripts that hold slow clients (sourced, not run):
# field KEY LINE: the value of KEY=value in a line of http/slow_downloads.py;
# live_rate PORT: /live's requests per second at 128 connections, from wrk on
# $client_cpus for $duration seconds.
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<< "$2"; }
live_rate() {
    taskset -c "$client_cpus" wrk -t 4 -c 128 -d "${duration}s" "http://127.0.0.1:$1/live" |
        awk '/^Requests\/sec:/ {printf "%.0f", $2}'
}
