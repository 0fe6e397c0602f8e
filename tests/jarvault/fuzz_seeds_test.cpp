// Replays every seed of the file-serving fuzz targets, so inputs that once
// broke an invariant keep being checked in the ordinary test run.
#include <filesystem>

#include <gtest/gtest.h>

#include "fuzz/jarvault/targets.h"
#include "tests/support/test_util.h"

namespace jarvault::fuzz {
namespace {

void ReplayCorpus(const std::string& name, void (*target)(std::string_view)) {
    std::filesystem::path corpus = std::filesystem::path(KZR_SOURCE_DIR) / "fuzz/jarvault/corpus" / name;
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        target(kzr::test::ReadFile(entry.path()));
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << corpus;
}

TEST(FuzzSeedsTest, RangesAndPreconditions) { ReplayCorpus("ranges_preconditions", RangesAndPreconditions); }

TEST(FuzzSeedsTest, Listing) { ReplayCorpus("listing", Listing); }

}  // namespace
}  // namespace jarvault::fuzz
