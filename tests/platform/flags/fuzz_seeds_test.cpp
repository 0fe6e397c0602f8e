// Replays the flags fuzz corpus through the fuzz target's checks.
#include <filesystem>

#include <gtest/gtest.h>

#include "fuzz/flags/targets.h"
#include "tests/support/test_util.h"

namespace platform::flags::fuzz {
namespace {

TEST(FuzzSeeds, Flags) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KZR_SOURCE_DIR "/fuzz/flags/corpus/flags")) {
        SCOPED_TRACE(entry.path().string());
        testing::internal::CaptureStderr();  // refused command lines print the usage listing
        ParseFlags(kzr::test::ReadFile(entry.path()));
        testing::internal::GetCapturedStderr();
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}

}  // namespace
}  // namespace platform::flags::fuzz
