#!/usr/bin/env bash
# jarvault -metadata=server with the real clients: two `mvn deploy` runs of
# different versions at once, round after round, always leave both listed;
# after a DELETE of the newest version, Maven (a range, LATEST) and Gradle
# (1.+, a range, latest.release) resolve the newest one left, from empty
# caches; a SNAPSHOT deployed twice resolves to its latest build. Maven fails
# on any checksum that does not match (settings.xml's checksumPolicy).
#   tests/build_tools/metadata_test.sh <build dir>
source "$(dirname "$0")/lib.sh" "$1"

start_jarvault -metadata=server
settings="$(fixture maven/settings.xml)"
release_pom="$(fixture maven/pom.xml)"
releases="$root/acme/projects/demo/repositories/maven/releases/com/example/demo"

# version, jar, distributionManagement element: a deploy-file of com.example:demo.
deploy() {
  local pom="$work/pom-$1.xml"
  sed "s:<version>1.0</version>:<version>$1</version>:" "$release_pom" > "$pom"
  mvn_with "$settings" "$work/producer-$1" "$deploy_plugin:deploy-file" -DpomFile="$pom" -Dfile="$2" \
    -Durl="$(distribution_url "$pom" "$3")" > "$work/deploy-$1.out" 2>&1 || { cat "$work/deploy-$1.out" >&2; return 1; }
}

for round in 1 2 3; do
  first="1.$round.0" second="1.$round.1"
  make_jar "$work/demo-$first.jar" "demo $first"
  make_jar "$work/demo-$second.jar" "demo $second"
  deploy "$first" "$work/demo-$first.jar" repository &
  racing=$!
  deploy "$second" "$work/demo-$second.jar" repository || fail "deploy of $second"
  wait "$racing" || fail "deploy of $first"
  for version in "$first" "$second"; do
    grep -q "<version>$version</version>" "$releases/maven-metadata.xml" || fail "round $round lost $version"
  done
done

curl -sf -X DELETE "$repositories/maven/releases/com/example/demo/1.3.1" > /dev/null || fail "DELETE of 1.3.1"
grep -q "<version>1.3.1</version>" "$releases/maven-metadata.xml" && fail "1.3.1 is still listed"

# Maven resolves ranges and LATEST for the dependencies of a project.
for version in "[1.0,2.0)" LATEST; do
  consumer="$work/consumer-${version//[^A-Z0-9]/}"
  mkdir -p "$consumer"
  cat > "$consumer/pom.xml" << POM
<project>
  <modelVersion>4.0.0</modelVersion>
  <groupId>com.example</groupId><artifactId>consumer</artifactId><version>1</version>
  <dependencies>
    <dependency><groupId>com.example</groupId><artifactId>demo</artifactId><version>$version</version></dependency>
  </dependencies>
</project>
POM
  (cd "$consumer" && mvn_with "$settings" "$consumer/repository" "$dependency_plugin:copy-dependencies" \
    -DoutputDirectory="$consumer/out" > "$work/copy.out" 2>&1) || { cat "$work/copy.out" >&2; fail "Maven $version"; }
  cmp "$consumer/out/demo-1.3.0.jar" "$work/demo-1.3.0.jar" || fail "Maven $version did not resolve to 1.3.0"
done

project="$work/gradle"
mkdir -p "$project"
echo "rootProject.name = 'consumer'" > "$project/settings.gradle"
cat > "$project/build.gradle" << GRADLE
repositories { maven { url 'http://localhost:$port/acme/projects/demo/repositories/maven/releases' } }
configurations { plus; range; latest }
dependencies {
    plus 'com.example:demo:1.+'
    range 'com.example:demo:[1.0,2.0)'
    latest 'com.example:demo:latest.release'
}
task resolve {
    doLast {
        ['plus', 'range', 'latest'].each { name -> copy { from configurations[name]; into "\$buildDir/\$name" } }
    }
}
GRADLE
(cd "$project" && gradle -q --no-daemon -g "$work/gradle-home" resolve > "$work/gradle.out" 2>&1) ||
  { cat "$work/gradle.out" >&2; fail "gradle resolve"; }
for notation in plus range latest; do
  cmp "$project/build/$notation/demo-1.3.0.jar" "$work/demo-1.3.0.jar" || fail "Gradle's $notation is not 1.3.0"
done

snapshot_pom="$work/snapshot-pom.xml"
sed 's:<version>1.0</version>:<version>2.0-SNAPSHOT</version>:' "$release_pom" > "$snapshot_pom"
for build in 1 2; do
  make_jar "$work/snapshot-$build.jar" "snapshot $build"
  mvn_with "$settings" "$work/producer" "$deploy_plugin:deploy-file" -DpomFile="$snapshot_pom" \
    -Dfile="$work/snapshot-$build.jar" -Durl="$(distribution_url "$snapshot_pom" snapshotRepository)" ||
    fail "SNAPSHOT deploy $build"
done
consumer="$work/consumer-snapshot"
mvn_with "$settings" "$consumer" "$dependency_plugin:get" -Dartifact=com.example:demo:2.0-SNAPSHOT -Dtransitive=false ||
  fail "dependency:get of the SNAPSHOT"
cmp "$consumer/com/example/demo/2.0-SNAPSHOT/demo-2.0-SNAPSHOT.jar" "$work/snapshot-2.jar" ||
  fail "the SNAPSHOT is not its latest build"
if grep -h "WARN\|ERROR" "$work"/jarvault-0.log; then fail "jarvault logged a warning or an error"; fi
echo "metadata: racing deploys, deleted versions and SNAPSHOTs resolve with the server's metadata"
