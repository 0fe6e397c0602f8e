// Replays the fuzz corpora through the fuzz targets' checks.
#include <filesystem>

#include <gtest/gtest.h>

#include "fuzz/http/targets.h"
#include "tests/support/test_util.h"

namespace platform::http::fuzz {
namespace {

void Replay(const std::string& corpus, void (*target)(std::string_view)) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KZR_SOURCE_DIR) + "/fuzz/http/corpus/" + corpus)) {
        SCOPED_TRACE(entry.path().string());
        target(kzr::test::ReadFile(entry.path()));
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}

TEST(FuzzSeeds, ServeBytes) { Replay("serve_bytes", ServeBytes); }
TEST(FuzzSeeds, HttpDate) { Replay("http_date", ParseDate); }

}  // namespace
}  // namespace platform::http::fuzz
