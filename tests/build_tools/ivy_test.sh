#!/usr/bin/env bash
# Ivy through Ant against jarvault: two revisions published with checksums
# (which jarvault verifies), then latest.integration resolved from an empty
# cache, which Ivy finds by reading the directory listing.
#   tests/build_tools/ivy_test.sh <build dir>
source "$(dirname "$0")/lib.sh" "$1"

start_jarvault
fixture ivy/ivysettings.xml > /dev/null
cp "$fixtures/ivy/build.xml" "$fixtures/ivy/producer-ivy.xml" "$fixtures/ivy/consumer-ivy.xml" "$work/ivy/"
make_jar "$work/demo-1.0.jar" "revision 1.0"
make_jar "$work/demo-1.1.jar" "revision 1.1"

ant_in() {
  local home="$1"
  shift
  ant -q -noinput -f "$work/ivy/build.xml" -Divy.default.ivy.user.dir="$home" "$@" > "$work/ant.out" 2>&1 ||
    { cat "$work/ant.out" >&2; return 1; }
}
# Each publish from a cache of its own, as two builds would.
ant_in "$work/publisher-1" publish -Drev=1.0 -Djar.dir="$work" || fail "publish 1.0"
ant_in "$work/publisher-2" publish -Drev=1.1 -Djar.dir="$work" || fail "publish 1.1"
published="$root/acme/projects/demo/repositories/ivy/integration/com.example/demo/1.1"
for file in demo-1.1.jar demo-1.1.jar.sha1 demo-1.1.jar.md5 ivy-1.1.xml ivy-1.1.xml.sha1 ivy-1.1.xml.md5; do
  [ -f "$published/$file" ] || fail "publish left no $file"
done

ant_in "$work/consumer" consume -Dretrieved="$work/retrieved" || fail "resolve latest.integration"
cmp "$work/retrieved/demo-1.1.jar" "$work/demo-1.1.jar" || fail "latest.integration is not 1.1"
echo "ivy: publish with checksums and latest.integration from an empty cache pass"
