// Replays the HTTP date parser's fuzz corpus through its checks.
#include <gtest/gtest.h>

#include "fuzz/http/date_target.h"
#include "tests/support/fuzz_seeds.h"

namespace platform::http::fuzz {
namespace {

TEST(FuzzSeeds, HttpDate) { kzr::test::ReplayFuzzSeeds("http/corpus/http_date", ParseDate); }

}  // namespace
}  // namespace platform::http::fuzz
