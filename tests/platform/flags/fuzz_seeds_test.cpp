// Replays the flags fuzz corpus through the fuzz target's checks.
#include <gtest/gtest.h>

#include "fuzz/flags/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace platform::flags::fuzz {
namespace {

TEST(FuzzSeeds, Flags) {
    kzr::test::ReplayFuzzSeeds("flags/corpus/flags", [](std::string_view seed) {
        testing::internal::CaptureStderr();  // refused command lines print the usage listing
        ParseFlags(seed);
        testing::internal::GetCapturedStderr();
    });
}

}  // namespace
}  // namespace platform::flags::fuzz
