#!/usr/bin/env bash
# Checks that the usage listings quoted in docs/operations.md are exactly what
# `dodozadi -h` and `jarvault -h` print (with the program path shortened to
# its name), and that -h exits 0.
#   tests/docs_check/usage_check.sh [build dir]
set -uo pipefail
build_dir="${1:-build}"
guide="$(dirname "$0")/../../docs/operations.md"
failures=0
# Without it the MongoDB client library may warn on standard error when a
# statistics file of an earlier process with the same pid is left in /dev/shm
# (by a process killed with SIGKILL, say).
export MONGOC_DISABLE_SHM=1
for program in dodozadi jarvault; do
  printed="$("$build_dir/$program" -h 2>&1 >/dev/null)"; status=$?
  [ "$status" -eq 0 ] || { echo "usage-check: $program -h exited $status" >&2; failures=$((failures + 1)); }
  printed="${printed/#Usage of $build_dir\/$program:/Usage of $program:}"
  # The fenced block that starts with this program's usage line.
  quoted="$(awk -v first="Usage of $program:" '
    $0 == first { inside = 1 }
    inside && /^```/ { exit }
    inside { print }' "$guide")"
  if [ "$printed" != "$quoted" ]; then
    echo "usage-check: docs/operations.md does not show what $program -h prints:" >&2
    diff <(echo "$quoted") <(echo "$printed") >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "usage-check: the guide shows both usage listings as printed"
