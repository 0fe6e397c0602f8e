/*
 * Hands the content of each entry in a corpus folder to a fuzz target, in whatever order the file
 * system lists them.
 */
#include "tests/support/fuzz_seeds.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace kzr::test {

void ReplayFuzzSeeds(const std::string& corpus, void (*target)(std::string_view)) {
    std::filesystem::path folder = std::filesystem::path(KZR_SOURCE_DIR) / "fuzz" / corpus;
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        target(ReadFile(entry.path()));
        ++replayed;
    }
    // Without this an empty folder would pass with target never called.
    EXPECT_GT(replayed, 0) << folder;
}

}  // namespace kzr::test
