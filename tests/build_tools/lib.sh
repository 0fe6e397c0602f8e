# Shared by the build-tool scenarios: a work directory, a jarvault from the
# build on a free port of 127.0.0.1, the client fixtures pointed at it, and
# offline Maven runs against Debian's packaged plugins.
#   source lib.sh <build dir>
# KEEP_WORK=1 leaves the work directory under /tmp for a look after a failure.
set -euo pipefail

build_dir="$(cd "${1:?build directory}" && pwd)"
fixtures="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/build-tools.XXXXXX)"
jarvault_pids=()

cleanup() {
  for pid in "${jarvault_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/jarvault-*.log; do [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  exit 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts jarvault with a root under the work directory and the given flags;
# sets port and repositories (the URL of the repositories of project "demo").
# A port taken between choosing and listening makes jarvault exit: try another.
start_jarvault() {
  local name="jarvault-${#jarvault_pids[@]}"
  for _ in 1 2 3 4 5; do
    port="$(free_port)"
    "$build_dir/jarvault" -port "$port" -dir "$work/$name" "$@" 2>"$work/$name.log" &
    local pid=$!
    for _ in $(seq 200); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/acme/projects/demo/repositories/maven/probe/probe"; then
        jarvault_pids+=("$pid")
        repositories="http://localhost:$port/acme/projects/demo/repositories"
        root="$work/$name"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  fail "jarvault did not start"
}

# The fixture file copied into the work directory, pointed at the current port.
fixture() {
  mkdir -p "$(dirname "$work/$1")"
  sed "s/localhost:5001/localhost:$port/g" "$fixtures/$1" > "$work/$1"
  echo "$work/$1"
}

# A jar holding one entry with the given text.
make_jar() {
  local jar="$1" text="$2" staging
  staging="$(mktemp -d "$work/jar.XXXXXX")"
  echo "$text" > "$staging/content.txt"
  (cd "$staging" && zip -q -X "$jar" content.txt)
}

# Maven, offline from the outside world: plugins come from /usr/share/maven-repo
# (offline-settings.xml), artifacts from jarvault (the settings.xml given).
mvn_with() {
  local settings="$1" local_repository="$2"
  shift 2
  mvn -B -q -Dstyle.color=never -gs "$fixtures/maven/offline-settings.xml" -s "$settings" -Dmaven.repo.local="$local_repository" "$@"
}

readonly deploy_plugin=org.apache.maven.plugins:maven-deploy-plugin:3.0.0
readonly dependency_plugin=org.apache.maven.plugins:maven-dependency-plugin:3.5.0

# The <url> of the given element (repository or snapshotRepository) in the
# distributionManagement of a pom.
distribution_url() {
  sed -n "/<$2>/,/<\/$2>/s:.*<url>\(.*\)</url>.*:\1:p" "$1"
}

# PUTs a file and then its .sha1 and .md5, as the build tools send them.
put_with_checksums() {
  local url="$1" file="$2"
  curl -sf -T "$file" "$url" || fail "PUT $url"
  sha1sum "$file" | cut -c1-40 | curl -sf -X PUT --data-binary @- "$url.sha1" || fail "PUT $url.sha1"
  md5sum "$file" | cut -c1-32 | curl -sf -X PUT --data-binary @- "$url.md5" || fail "PUT $url.md5"
}

# Deploys com.example:demo:<version> to a Maven repository of jarvault with
# curl: a jar holding "demo <file version>" and a minimal pom. A SNAPSHOT's
# files carry the timestamped version given as third argument.
curl_deploy() {
  local repository="$1" version="$2" file_version="${3:-$2}"
  local base="$repository/com/example/demo/$version/demo-$file_version"
  make_jar "$work/demo-$file_version.jar" "demo $file_version"
  printf '<project><modelVersion>4.0.0</modelVersion><groupId>com.example</groupId><artifactId>demo</artifactId><version>%s</version></project>\n' \
    "$version" > "$work/demo-$file_version.pom"
  put_with_checksums "$base.jar" "$work/demo-$file_version.jar"
  put_with_checksums "$base.pom" "$work/demo-$file_version.pom"
}

# Puts metadata text as maven-metadata.xml with checksums under url.
put_metadata() {
  printf '%s\n' "$2" > "$work/maven-metadata.xml"
  put_with_checksums "$1/maven-metadata.xml" "$work/maven-metadata.xml"
}
