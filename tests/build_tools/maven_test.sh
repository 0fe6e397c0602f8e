#!/usr/bin/env bash
# Maven against jarvault: deploy-file of a release and, twice, of a SNAPSHOT
# (so the timestamped build number and maven-metadata.xml go round), then
# dependency:get of both into an empty local repository, failing on any
# checksum that does not match (settings.xml's checksumPolicy: Maven's -C
# would also apply to Debian's plugin repository, which has no checksums); a
# deploy to a path the expression rejects fails the build.
#   tests/build_tools/maven_test.sh <build dir>
source "$(dirname "$0")/lib.sh" "$1"

start_jarvault
settings="$(fixture maven/settings.xml)"
release_pom="$(fixture maven/pom.xml)"
snapshot_pom="$work/maven/snapshot-pom.xml"
sed 's:<version>1.0</version>:<version>1.1-SNAPSHOT</version>:' "$release_pom" > "$snapshot_pom"

# pom, jar, and the distributionManagement element whose URL takes it.
deploy() {
  mvn_with "$settings" "$work/producer" "$deploy_plugin:deploy-file" -DpomFile="$1" -Dfile="$2" \
    -Durl="$(distribution_url "$1" "$3")"
}
make_jar "$work/release.jar" release
make_jar "$work/snapshot-1.jar" "snapshot 1"
make_jar "$work/snapshot-2.jar" "snapshot 2"
deploy "$release_pom" "$work/release.jar" repository || fail "release deploy"
deploy "$snapshot_pom" "$work/snapshot-1.jar" snapshotRepository || fail "first snapshot deploy"
deploy "$snapshot_pom" "$work/snapshot-2.jar" snapshotRepository || fail "second snapshot deploy"

snapshot_dir="$root/acme/projects/demo/repositories/maven/snapshots/com/example/demo/1.1-SNAPSHOT"
grep -q "<buildNumber>2</buildNumber>" "$snapshot_dir/maven-metadata.xml" || fail "no second SNAPSHOT build"

consumer="$work/consumer"
for version in 1.0 1.1-SNAPSHOT; do
  mvn_with "$settings" "$consumer" "$dependency_plugin:get" -Dartifact="com.example:demo:$version" \
    -Dtransitive=false || fail "dependency:get of $version"
done
cmp "$consumer/com/example/demo/1.0/demo-1.0.jar" "$work/release.jar" || fail "release jar differs"
cmp "$consumer/com/example/demo/1.1-SNAPSHOT/demo-1.1-SNAPSHOT.jar" "$work/snapshot-2.jar" ||
  fail "SNAPSHOT is not the latest build"

if mvn_with "$settings" "$work/producer" "$deploy_plugin:deploy-file" -DpomFile="$release_pom" \
    -Dfile="$work/release.jar" -Durl="$repositories/npm/releases" > "$work/rejected.out" 2>&1; then
  fail "a deploy to a rejected path passed"
fi
grep -q "Path is not a valid acme/projects/demo/repositories/npm/releases/" "$work/jarvault-0.log" ||
  fail "jarvault did not reject the path"
echo "maven: deploy, SNAPSHOT round trip, strict resolution and a rejected deploy pass"
