#!/usr/bin/env bash
# The two faults a release build meets, end to end with Maven: two deploys of
# one release racing, and a wrong checksum sent afterwards, leave a jar and
# checksums that a strict consumer accepts; with -immutable a second deploy of
# a release fails the build and the first jar stays.
#   tests/build_tools/faults_test.sh <build dir>
source "$(dirname "$0")/lib.sh" "$1"

start_jarvault
settings="$(fixture maven/settings.xml)"
pom="$(fixture maven/pom.xml)"
releases="$(distribution_url "$pom" repository)"
make_jar "$work/first.jar" first
make_jar "$work/second.jar" second

deploy() {
  mvn_with "$settings" "$2" "$deploy_plugin:deploy-file" -DpomFile="$pom" -Dfile="$1" -Durl="$releases"
}
deploy "$work/first.jar" "$work/producer-1" > "$work/deploy-1.out" 2>&1 &
first_deploy=$!
deploy "$work/second.jar" "$work/producer-2" > "$work/deploy-2.out" 2>&1 &
second_deploy=$!
# A checksum rejected during the race is a warning to Maven: both builds pass.
wait "$first_deploy" || { cat "$work/deploy-1.out" >&2; fail "first racing deploy"; }
wait "$second_deploy" || { cat "$work/deploy-2.out" >&2; fail "second racing deploy"; }

jar_url="$releases/com/example/demo/1.0/demo-1.0.jar"
status="$(echo 0000000000000000000000000000000000000000 | curl -s -o /dev/null -w '%{http_code}' -X PUT \
  --data-binary @- "$jar_url.sha1")"
[ "$status" = 409 ] || fail "a wrong checksum got $status"

consumer="$work/consumer"
mvn_with "$settings" "$consumer" "$dependency_plugin:get" -Dartifact=com.example:demo:1.0 -Dtransitive=false ||
  fail "the strict consumer refused the raced release"
resolved="$consumer/com/example/demo/1.0/demo-1.0.jar"
cmp -s "$resolved" "$work/first.jar" || cmp -s "$resolved" "$work/second.jar" || fail "resolved jar is neither deploy's"

# The consumer is strict: a checksum that disagrees fails its build.
curl_deploy "$releases" 2.0
echo 0000000000000000000000000000000000000000 > "$root/acme/projects/demo/repositories/maven/releases/com/example/demo/2.0/demo-2.0.jar.sha1"
if mvn_with "$settings" "$consumer" "$dependency_plugin:get" -Dartifact=com.example:demo:2.0 -Dtransitive=false \
    > "$work/corrupt.out" 2>&1; then
  fail "the consumer accepted a wrong checksum"
fi

start_jarvault -immutable
settings="$(fixture maven/settings.xml)"
pom="$(fixture maven/pom.xml)"
releases="$(distribution_url "$pom" repository)"
curl_deploy "$releases" 1.0
stored="$root/acme/projects/demo/repositories/maven/releases/com/example/demo/1.0/demo-1.0.jar"
if deploy "$work/second.jar" "$work/producer-1" > "$work/second-release.out" 2>&1; then
  fail "a second deploy of a release passed with -immutable"
fi
cmp "$stored" "$work/demo-1.0.jar" || fail "the first release jar was replaced"
grep -q "\[ERROR\] Artifact already exists $stored" "$work/jarvault-1.log" || fail "no refusal logged"
# Nor can the release be deleted and deployed anew: a fresh build still gets
# the first jar.
version_url="$releases/com/example/demo/1.0"
status="$(curl -s -o /dev/null -w '%{http_code}' -X DELETE "$version_url")"
[ "$status" = 409 ] || fail "DELETE of a release version got $status with -immutable"
grep -q "\[ERROR\] Release cannot be deleted " "$work/jarvault-1.log" || fail "no refused delete logged"
if deploy "$work/second.jar" "$work/producer-2" > "$work/after-delete.out" 2>&1; then
  fail "a deploy after the refused delete replaced the release"
fi
fresh_consumer="$work/fresh-consumer"
mvn_with "$settings" "$fresh_consumer" "$dependency_plugin:get" -Dartifact=com.example:demo:1.0 -Dtransitive=false ||
  fail "the release did not resolve after a refused delete"
cmp "$fresh_consumer/com/example/demo/1.0/demo-1.0.jar" "$work/demo-1.0.jar" ||
  fail "the build resolved another jar than the first release"
echo "faults: racing and wrong checksums stay consistent; -immutable keeps the first release against deploys and deletes"
