/*
 * Checks the path helpers as plain string functions, each against literal inputs and expected
 * results, with no server or directory set up.
 */
#include "jarvault/repo_paths.h"

#include <gtest/gtest.h>

namespace jarvault {
namespace {

TEST(RepoPathsTest, FullPathJoinsAndCleans) {
    // Joining also cleans: "//srv//repos/." with "./a" loses the doubled slashes and the dots and
    // gives "/srv/repos/a". Two empty parts give ".", not an empty path.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"./", "a/b/c.jar", "a/b/c.jar"},
        {"/srv/repos/", "a/b/", "/srv/repos/a/b"},
        {"/srv/repos", "", "/srv/repos"},
        {"./", "", "."},
        {"", "", "."},
        {"../repos", "a", "../repos/a"},
        {"/", "x", "/x"},
        {"//srv//repos/.", "./a", "/srv/repos/a"},
    };
    for (const auto& [root, relative, expected] : cases) {
        EXPECT_EQ(fullPath(root, relative), expected) << root << " + " << relative;
    }
}

TEST(RepoPathsTest, RelativePathDropsTheLeadingSlash) {
    EXPECT_EQ(relativePath("/a/b"), "a/b");
    EXPECT_EQ(relativePath("/"), "");
    EXPECT_EQ(relativePath(""), "");
}

TEST(RepoPathsTest, ParentDirectory) {
    EXPECT_EQ(parentDirectory("/srv/repos/a.jar"), "/srv/repos");
    EXPECT_EQ(parentDirectory("a.jar"), ".");
    EXPECT_EQ(parentDirectory("/a.jar"), "/");
    EXPECT_EQ(parentDirectory("a/b"), "a");
}

}  // namespace
}  // namespace jarvault
