// Replays every seed of the record decoding fuzz target, so inputs that once
// broke an invariant keep being checked in the ordinary test run.
#include <filesystem>

#include <gtest/gtest.h>

#include "fuzz/db/targets.h"
#include "tests/support/test_util.h"

namespace dodozadi::streaming::db::fuzz {
namespace {

TEST(FuzzSeedsTest, RecordDecoding) {
    std::filesystem::path corpus = std::filesystem::path(KZR_SOURCE_DIR) / "fuzz/db/corpus/record_decoding";
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        RecordDecoding(kzr::test::ReadFile(entry.path()));
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << corpus;
}

}  // namespace
}  // namespace dodozadi::streaming::db::fuzz
