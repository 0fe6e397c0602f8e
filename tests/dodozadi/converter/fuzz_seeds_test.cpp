// Replays every seed of the converter's fuzz target, so inputs that once
// broke an invariant keep being checked in the ordinary test run.
#include <filesystem>

#include <gtest/gtest.h>

#include "fuzz/zip/targets.h"
#include "tests/support/test_util.h"

namespace {

TEST(FuzzSeedsTest, VxPrintZipWriter) {
    std::filesystem::path corpus = std::filesystem::path(KZR_SOURCE_DIR) / "fuzz/zip/corpus/vx_print_zip_writer";
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        zip_fuzz::VxPrintZipWriter(kzr::test::ReadFile(entry.path()));
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << corpus;
}

}  // namespace
