#!/usr/bin/env bash
# Publishing with Debian's Gradle 4.4 against jarvault -metadata=server: the
# legacy maven plugin's uploadArchives (through the wagon transport) and
# ivy-publish, each from a project of its own, leave an artifact whose
# checksums jarvault accepted; Maven then resolves the published release.
#   tests/build_tools/gradle_publish_test.sh <build dir>
source "$(dirname "$0")/lib.sh" "$1"

start_jarvault -metadata=server
publish() {  # fixture, task
  local project="$work/$1"
  mkdir -p "$project/src/main/java/demo"
  echo "package demo; public class Demo {}" > "$project/src/main/java/demo/Demo.java"
  cp "$(fixture "gradle/$1.gradle")" "$project/build.gradle"
  echo "rootProject.name = 'demo'" > "$project/settings.gradle"
  (cd "$project" && gradle -q --no-daemon -g "$work/gradle-home-$1" "$2" > "$work/$1.out" 2>&1) ||
    { cat "$work/$1.out" >&2; fail "gradle $2 ($1)"; }
}

publish publish-maven uploadArchives
maven="$root/acme/projects/demo/repositories/maven/releases/com/example/demo"
for file in 1.0/demo-1.0.jar 1.0/demo-1.0.jar.sha1 1.0/demo-1.0.pom 1.0/demo-1.0.pom.sha1 maven-metadata.xml; do
  [ -f "$maven/$file" ] || fail "uploadArchives left no $file"
done
[ "$(sha1sum < "$maven/1.0/demo-1.0.jar" | cut -c1-40)" = "$(cat "$maven/1.0/demo-1.0.jar.sha1")" ] ||
  fail "the jar and its .sha1 disagree"
settings="$(fixture maven/settings.xml)"
mvn_with "$settings" "$work/consumer" "$dependency_plugin:get" -Dartifact=com.example:demo:1.0 -Dtransitive=false ||
  fail "Maven cannot resolve what Gradle published"
cmp "$work/consumer/com/example/demo/1.0/demo-1.0.jar" "$maven/1.0/demo-1.0.jar" || fail "resolved jar differs"

publish publish-ivy publishIvyPublicationToIvyRepository
ivy="$root/acme/projects/demo/repositories/ivy/integration/com.example/demo/1.0"
for file in demo-1.0.jar demo-1.0.jar.sha1 ivy-1.0.xml ivy-1.0.xml.sha1; do
  [ -f "$ivy/$file" ] || fail "ivy-publish left no $file"
done
if grep -h "ERROR" "$work"/jarvault-0.log; then fail "jarvault logged an error"; fi
echo "gradle publishing: uploadArchives and ivy-publish pass"
