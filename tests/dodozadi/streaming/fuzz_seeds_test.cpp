// Replays every seed of the dodozadi fuzz targets, so inputs that once broke
// an invariant keep being checked in the ordinary test run.
#include <filesystem>

#include <gtest/gtest.h>

#include "fuzz/dodozadi/targets.h"
#include "tests/support/test_util.h"

namespace dodozadi::fuzz {
namespace {

void replayCorpus(const std::string& name, void (*target)(std::string_view)) {
    std::filesystem::path corpus = std::filesystem::path(KZR_SOURCE_DIR) / "fuzz/dodozadi/corpus" / name;
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        target(kzr::test::ReadFile(entry.path()));
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << corpus;
}

TEST(StreamingFuzzSeedsTest, ParseRanges) { replayCorpus("parse_ranges", ParseRanges); }

TEST(StreamingFuzzSeedsTest, StreamRequest) { replayCorpus("stream_request", StreamRequest); }

}  // namespace
}  // namespace dodozadi::fuzz
