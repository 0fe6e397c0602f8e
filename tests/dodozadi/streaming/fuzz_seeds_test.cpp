// Replays every seed of the dodozadi fuzz targets, so inputs that once broke
// an invariant keep being checked in the ordinary test run.
#include <gtest/gtest.h>

#include "fuzz/dodozadi/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace dodozadi::fuzz {
namespace {

TEST(StreamingFuzzSeedsTest, ParseRanges) { kzr::test::ReplayFuzzSeeds("dodozadi/corpus/parse_ranges", ParseRanges); }

TEST(StreamingFuzzSeedsTest, StreamRequest) {
    kzr::test::ReplayFuzzSeeds("dodozadi/corpus/stream_request", StreamRequest);
}

}  // namespace
}  // namespace dodozadi::fuzz
