// Replays the form fuzz corpus through the fuzz target's checks.
#include <gtest/gtest.h>

#include "fuzz/forms/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace platform::http::fuzz {
namespace {

TEST(FuzzSeeds, Forms) { kzr::test::ReplayFuzzSeeds("forms/corpus/forms", ParseForms); }

}  // namespace
}  // namespace platform::http::fuzz
