// Replays the form fuzz corpus through the fuzz target's checks.
#include <filesystem>

#include <gtest/gtest.h>

#include "fuzz/forms/targets.h"
#include "tests/support/test_util.h"

namespace platform::http::fuzz {
namespace {

TEST(FuzzSeeds, Forms) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KZR_SOURCE_DIR "/fuzz/forms/corpus/forms")) {
        SCOPED_TRACE(entry.path().string());
        ParseForms(kzr::test::ReadFile(entry.path()));
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}

}  // namespace
}  // namespace platform::http::fuzz
