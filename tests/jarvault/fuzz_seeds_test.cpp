// Replays every seed of the file-serving fuzz targets, so inputs that once
// broke an invariant keep being checked in the ordinary test run.
#include <gtest/gtest.h>

#include "fuzz/jarvault/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace jarvault::fuzz {
namespace {

TEST(FuzzSeedsTest, RangesAndPreconditions) {
    kzr::test::ReplayFuzzSeeds("jarvault/corpus/ranges_preconditions", RangesAndPreconditions);
}

TEST(FuzzSeedsTest, Listing) { kzr::test::ReplayFuzzSeeds("jarvault/corpus/listing", Listing); }

TEST(FuzzSeedsTest, MavenMetadata) { kzr::test::ReplayFuzzSeeds("jarvault/corpus/maven_metadata", MavenMetadata); }

}  // namespace
}  // namespace jarvault::fuzz
