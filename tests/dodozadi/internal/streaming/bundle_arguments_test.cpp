// The depot print's argument list and the archive's base directory, from the
// record and the request.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/bundle_stream.h"

namespace dodozadi::streaming {
namespace {

using Arguments = std::vector<std::string>;

// Each view path becomes one -zlimitMapN option, numbered from 0 in the order given, so both order
// and index are pinned. The commit is appended only when the id is non-empty: "1234" gives
// //...@1234, while nullopt and "" both give the plain //... pattern.
TEST(BundlePrintArguments, ListsViewPathsInOrderThenPrintsAtTheCommit) {
    struct Case {
        std::vector<std::string> viewPaths;
        std::optional<std::string> commitId;
        Arguments expected;
    };
    // No quoting is expected: the path with a blank stays a single element of the vector.
    const std::vector<Case> cases = {
        {{"//depot/main/...", "//depot/rel/..."},
         std::nullopt,
         {"-ztag", "-zlimitMap0=//depot/main/...", "-zlimitMap1=//depot/rel/...", "print", "//..."}},
        {{"//depot/a b/..."}, "1234", {"-ztag", "-zlimitMap0=//depot/a b/...", "print", "//...@1234"}},
        {{}, "", {"-ztag", "print", "//..."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundlePrintArguments(c.viewPaths, c.commitId), c.expected);
    }
}

// The cut is at the last dot after the last slash. "a.tar.gz" loses only ".gz", the dot in
// "snap.d/bundle" belongs to a directory and stays, and ".zip" leaves an empty base.
TEST(BundleBaseDir, DropsTheExtensionOfTheLastPathElementOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"snapshot.zip", "snapshot"},
        {"a.tar.gz", "a.tar"},
        {"snap.d/bundle", "snap.d/bundle"},
        {"name.", "name"},
        {".zip", ""},
        {"", ""},
        {"dir.v2/pack.zip", "dir.v2/pack"},
    };
    for (const auto& [filename, base] : cases) {
        EXPECT_EQ(bundleBaseDir(filename), base) << filename;
    }
}

}  // namespace
}  // namespace dodozadi::streaming
