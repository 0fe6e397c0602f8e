// Replays every seed of the record decoding fuzz target, so inputs that once
// broke an invariant keep being checked in the ordinary test run.
#include <gtest/gtest.h>

#include "fuzz/db/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace dodozadi::streaming::db::fuzz {
namespace {

TEST(FuzzSeedsTest, RecordDecoding) { kzr::test::ReplayFuzzSeeds("db/corpus/record_decoding", RecordDecoding); }

}  // namespace
}  // namespace dodozadi::streaming::db::fuzz
