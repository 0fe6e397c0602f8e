// Replays a fuzz target's seeds in the ordinary test run, so inputs that once
// broke an invariant keep being checked.
#pragma once

#include <string>
#include <string_view>

namespace kzr::test {

// Runs target on every file of fuzz/<corpus> (e.g. "http/corpus/http_date"),
// each under a trace naming the seed, and expects the folder to hold at least one.
void ReplayFuzzSeeds(const std::string& corpus, void (*target)(std::string_view));

}  // namespace kzr::test
