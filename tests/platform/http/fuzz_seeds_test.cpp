// Replays the fuzz corpora through the fuzz targets' checks.
#include <gtest/gtest.h>

#include "fuzz/http/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace platform::http::fuzz {
namespace {

TEST(FuzzSeeds, ServeBytes) { kzr::test::ReplayFuzzSeeds("http/corpus/serve_bytes", ServeBytes); }

TEST(FuzzSeeds, HttpDate) { kzr::test::ReplayFuzzSeeds("http/corpus/http_date", ParseDate); }

}  // namespace
}  // namespace platform::http::fuzz
