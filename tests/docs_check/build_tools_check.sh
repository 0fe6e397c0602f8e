#!/usr/bin/env bash
# Checks that the client configuration shown in docs/operations.md under
# "Build tools" is what the build-tool tests use: each fenced block that
# follows a comment <!-- tests/build_tools/<file> --> must equal that file, or
# for the files below only the part named (dedented to its first line).
#   tests/docs_check/build_tools_check.sh
set -uo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
guide="$top/docs/operations.md"
failures=0

# The lines of file from the first line that is start (blanks aside) to the
# next line that is end, without the indentation of the first.
excerpt() {
  awk -v start="$2" -v end="$3" '
    { line = $0; sub(/^[ \t]+/, "", line) }
    !inside && line == start { inside = 1; indent = length($0) - length(line); print line; next }
    inside { print substr($0, indent + 1); if (line == end) exit }' "$1"
}

# The fenced block after the marker comment for file.
quoted() {
  awk -v marker="<!-- tests/build_tools/$1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$guide"
}

check() {
  local file="$1" expected
  if [ $# -eq 1 ]; then
    expected="$(cat "$top/tests/build_tools/$file")"
  else
    expected="$(excerpt "$top/tests/build_tools/$file" "$2" "$3")"
  fi
  local shown
  shown="$(quoted "$file")"
  if [ -z "$shown" ] || [ "$shown" != "$expected" ]; then
    echo "build-tools-check: docs/operations.md does not show tests/build_tools/$file as used:" >&2
    diff <(echo "$shown") <(echo "$expected") >&2
    failures=$((failures + 1))
  fi
}

check maven/settings.xml
check maven/pom.xml "<distributionManagement>" "</distributionManagement>"
check gradle/build.gradle "repositories {" "}"
check gradle/publish-maven.gradle
check gradle/publish-ivy.gradle
check ivy/ivysettings.xml
[ "$failures" -eq 0 ] && echo "build-tools-check: the guide shows the build tools' configuration as tested"
