#!/usr/bin/env bash
# Starts `scripts/demo`, runs every command it prints exactly as printed,
# checks what each one gives, then sends SIGINT to the demo's process group
# (what Ctrl-C does) and checks that it exits 0 and leaves nothing running.
#   tests/demo_check/demo_check.sh [build dir]
set -uo pipefail
build_dir="$(cd "${1:-build}" && pwd)" || exit 1
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
export DEMO_DIR="$work/demo"
failures=0
fail() { echo "demo-check: FAIL: $*" >&2; failures=$((failures + 1)); }

# A process group of its own with SIGINT at its default, as a terminal's
# foreground job has (a background job of a script would ignore it).
python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execv(sys.argv[1], sys.argv[1:])' "$source_dir/scripts/demo" "$build_dir" > "$work/printed" 2>&1 &
demo_pid=$!
cleanup() { kill -TERM -- "-$demo_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

for _ in $(seq 300); do
  grep -q '^Ctrl-C stops everything' "$work/printed" && break
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^Ctrl-C stops everything' "$work/printed" || { cat "$work/printed" >&2; fail "the demo did not come up"; exit 1; }

hello="$DEMO_DIR/files/hello.txt"
# Checks the output of one printed command against what its label promises.
check() {
  local label=$1 output=$2
  case "$label" in
    "Stream a file")
      [ "$output" = "$(cat "$hello")" ] || fail "$label: got [$output]" ;;
    "Stream a command's output"*)
      [[ $output == *"... depotFile //depot/docs/readme.txt"* ]] || fail "$label: no tagged print in [$output]" ;;
    "Ask for a byte range"*)
      [[ $output == *"206 Partial Content"* && $output == *"Content-Range: bytes 6-20/$(wc -c < "$hello")"* ]] ||
        fail "$label: not a 206 with the window: [$output]"
      [[ $output == *"$(tail -c +7 "$hello" | head -c 15)" ]] || fail "$label: wrong window in [$output]" ;;
    "Download the asset bundle"*)
      [[ $output == *"bundle/depot/docs/readme.txt"* && $output == *"bundle/depot/docs/guide/index.md"* ]] ||
        fail "$label: bundle entries missing from [$output]"
      [[ $output != *"logo.svg"* ]] || fail "$label: a file outside the view path is in the bundle" ;;
    "Probe liveness and readiness")
      [ "$output" = '{"status":"ok"}' ] || fail "$label: got [$output]" ;;
    "Deploy an artifact"*)
      [ "$output" = 201 ] || fail "$label: got [$output]" ;;
    "List the repository directory")
      [[ $output == *'href="x-1.0.jar"'* && $output == *'href="x-1.0.jar.sha1"'* ]] || fail "$label: got [$output]" ;;
    "Download the artifact back"*)
      [ "$output" = same ] || fail "$label: got [$output]" ;;
    *) fail "no check for the label [$label]" ;;
  esac
}

label="" commands=0
labels=()
while IFS= read -r line; do
  case "$line" in
    "# "*) label="${line#\# }"; labels+=("$label") ;;
    "curl "*)
      commands=$((commands + 1))
      output="$(cd "$work" && bash -c "$line" 2>&1)" || fail "$label: exit status $? from: $line"$'\n'"$output"
      check "$label" "$output" ;;
  esac
done < "$work/printed"
[ "${#labels[@]}" -eq 8 ] || fail "expected 8 labelled steps, found ${#labels[@]}: ${labels[*]}"
[ "$commands" -eq 10 ] || fail "expected 10 commands, found $commands"

kill -INT -- "-$demo_pid"
wait "$demo_pid"; status=$?
[ "$status" -eq 0 ] || fail "the demo exited with status $status after SIGINT"
for _ in $(seq 50); do kill -0 -- "-$demo_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 -- "-$demo_pid" 2>/dev/null; then fail "processes left running after SIGINT: $(ps -o pid=,args= -g "$demo_pid")"; fi

if [ "$failures" -gt 0 ]; then
  echo "--- what the demo printed:" >&2; cat "$work/printed" >&2
  exit 1
fi
echo "demo-check: all $commands printed commands work; SIGINT stopped everything"
