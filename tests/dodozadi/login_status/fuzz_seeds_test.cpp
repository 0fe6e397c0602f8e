// Replays every seed of the /login, /live and /ready fuzz target, so inputs
// that once broke an invariant keep being checked in the ordinary test run.
#include <filesystem>

#include <gtest/gtest.h>

#include "fuzz/dodozadi_endpoints/targets.h"
#include "tests/support/test_util.h"

namespace dodozadi::fuzz {
namespace {

TEST(FuzzSeedsTest, EndpointRequest) {
    std::filesystem::path corpus = std::filesystem::path(KZR_SOURCE_DIR) / "fuzz/dodozadi_endpoints/corpus/endpoint_request";
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        EndpointRequest(kzr::test::ReadFile(entry.path()));
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << corpus;
}

}  // namespace
}  // namespace dodozadi::fuzz
