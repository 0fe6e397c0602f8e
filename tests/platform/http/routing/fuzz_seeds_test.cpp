// Replays the corpus of raw connections through the router's server and its
// checks (bodies and forms read on the way).
#include <gtest/gtest.h>

#include "fuzz/http/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace platform::http::fuzz {
namespace {

TEST(FuzzSeeds, ServeBytes) { kzr::test::ReplayFuzzSeeds("http/corpus/serve_bytes", ServeBytes); }

}  // namespace
}  // namespace platform::http::fuzz
