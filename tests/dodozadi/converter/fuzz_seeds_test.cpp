// Replays every seed of the converter's fuzz target, so inputs that once
// broke an invariant keep being checked in the ordinary test run.
#include <gtest/gtest.h>

#include "fuzz/zip/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace {

TEST(FuzzSeedsTest, VxPrintZipWriter) {
    kzr::test::ReplayFuzzSeeds("zip/corpus/vx_print_zip_writer", zip_fuzz::VxPrintZipWriter);
}

}  // namespace
