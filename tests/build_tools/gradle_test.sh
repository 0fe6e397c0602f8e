#!/usr/bin/env bash
# Gradle against jarvault: a dynamic version (1.+) picks the highest 1.x of
# both repositories (from maven-metadata.xml, or the directory listing where
# there is none), and a SNAPSHOT resolves to its latest timestamped build,
# both from an empty Gradle home.
#   tests/build_tools/gradle_test.sh <build dir>
source "$(dirname "$0")/lib.sh" "$1"

start_jarvault
releases="$repositories/maven/releases"
snapshots="$repositories/maven/snapshots"
for version in 1.0 1.2 2.0; do curl_deploy "$releases" "$version"; done
put_metadata "$releases/com/example/demo" '<metadata><groupId>com.example</groupId><artifactId>demo</artifactId>
<versioning><latest>2.0</latest><release>2.0</release><versions><version>1.0</version><version>1.2</version><version>2.0</version></versions></versioning></metadata>'
curl_deploy "$snapshots" 2.1-SNAPSHOT 2.1-20261217.010203-1
curl_deploy "$snapshots" 2.1-SNAPSHOT 2.1-20261217.020304-2
put_metadata "$snapshots/com/example/demo/2.1-SNAPSHOT" '<metadata><groupId>com.example</groupId><artifactId>demo</artifactId><version>2.1-SNAPSHOT</version>
<versioning><snapshot><timestamp>20261217.020304</timestamp><buildNumber>2</buildNumber></snapshot><lastUpdated>20261217020304</lastUpdated></versioning></metadata>'

project="$(dirname "$(fixture gradle/build.gradle)")"
echo "rootProject.name = 'consumer'" > "$project/settings.gradle"
(cd "$project" && gradle -q --no-daemon -g "$work/gradle-home" resolve > "$work/gradle.out" 2>&1) ||
  { cat "$work/gradle.out" >&2; fail "gradle resolve"; }

cmp "$project/build/dynamic/demo-1.2.jar" "$work/demo-1.2.jar" || fail "1.+ did not resolve to 1.2"
cmp "$project/build/snapshot/demo-2.1-SNAPSHOT.jar" "$work/demo-2.1-20261217.020304-2.jar" ||
  fail "the SNAPSHOT did not resolve to its latest build"
echo "gradle: 1.+ and a SNAPSHOT resolve"
