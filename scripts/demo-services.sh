# Shared by scripts/run and scripts/demo (sourced, not run): start programs in
# the background, wait until they answer, stop them by pid on Ctrl-C.

service_pids=()
# Keeps the MongoDB client library from writing statistics to
# /dev/shm/mongoc-<pid>; nothing here reads them.
export MONGOC_DISABLE_SHM=1
# Ctrl-C or SIGTERM at any point stops what has been started so far, by pid.
trap 'echo; echo "Stopping..."; stop_services; exit 0' INT TERM

# True when nothing accepts connections on 127.0.0.1:port.
port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port that the kernel reports free right now.
any_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The wanted port when it is free, else any free one.
port_or_free() { if port_is_free "$1"; then echo "$1"; else any_free_port; fi; }

# Starts a program in the background and remembers its pid.
start_service() { "$@" & service_pids+=($!); }

# Waits until port accepts connections; fails when a started program has
# ended first (a busy port, a bad flag) or after about ten seconds.
wait_for_port() {
  local port=$1 tries=0
  until ! port_is_free "$port"; do
    for pid in "${service_pids[@]}"; do
      kill -0 "$pid" 2>/dev/null || { echo "$(basename "$0"): a program ended during start-up" >&2; return 1; }
    done
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "$(basename "$0"): nothing listens on port $port" >&2; return 1; }
    sleep 0.05
  done
}

# Stops every started program by its pid and waits for each.
stop_services() {
  local pid
  for pid in "${service_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${service_pids[@]}"; do wait "$pid" 2>/dev/null; done
  service_pids=()
}

# Waits for Ctrl-C (SIGINT) or SIGTERM, which the trap above handles.
# When a program ends by itself, stops the others and exits 1.
serve_until_interrupted() {
  wait -n "${service_pids[@]}"
  echo "$(basename "$0"): a program ended unexpectedly; stopping the others" >&2
  trap - INT TERM
  stop_services
  exit 1
}

# Prints a value quoted for a shell only where it needs quoting.
shell_word() {
  if [[ $1 =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then printf '%s' "$1"
  elif [[ $1 != *"'"* ]]; then printf "'%s'" "$1"
  else printf '%q' "$1"
  fi
}
