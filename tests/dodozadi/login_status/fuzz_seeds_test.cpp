// Replays every seed of the /login, /live and /ready fuzz target, so inputs
// that once broke an invariant keep being checked in the ordinary test run.
#include <gtest/gtest.h>

#include "fuzz/dodozadi_endpoints/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace dodozadi::fuzz {
namespace {

TEST(FuzzSeedsTest, EndpointRequest) {
    kzr::test::ReplayFuzzSeeds("dodozadi_endpoints/corpus/endpoint_request", EndpointRequest);
}

}  // namespace
}  // namespace dodozadi::fuzz
