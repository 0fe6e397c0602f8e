// Replays every seed of dodozadi's fuzz targets (the range parser, /stream,
// /login, /live and /ready, the converter), so inputs that once broke an
// invariant keep being checked in the ordinary test run.
#include <gtest/gtest.h>

#include "fuzz/dodozadi/targets.h"
#include "fuzz/dodozadi_endpoints/targets.h"
#include "fuzz/zip/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace dodozadi::fuzz {
namespace {

TEST(StreamingFuzzSeedsTest, ParseRanges) { kzr::test::ReplayFuzzSeeds("dodozadi/corpus/parse_ranges", ParseRanges); }

TEST(StreamingFuzzSeedsTest, StreamRequest) {
    kzr::test::ReplayFuzzSeeds("dodozadi/corpus/stream_request", StreamRequest);
}

TEST(FuzzSeedsTest, EndpointRequest) {
    kzr::test::ReplayFuzzSeeds("dodozadi_endpoints/corpus/endpoint_request", EndpointRequest);
}

TEST(FuzzSeedsTest, VxPrintZipWriter) {
    kzr::test::ReplayFuzzSeeds("zip/corpus/vx_print_zip_writer", zip_fuzz::VxPrintZipWriter);
}

}  // namespace
}  // namespace dodozadi::fuzz
