/*
 * Checks how a bare command name is looked up through PATH, and that a Command whose lookup is
 * refused starts no child. The fixture puts an executable tool in the working directory, in its
 * rel subdirectory and in bin_, and a plain file of that name in plain_, so the path or error that
 * comes back shows which entry decided. PATH and the working directory belong to the whole
 * process, so they are put back after the test.
 */
#include "platform/process/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/platform/process/command_test_helpers.h"

namespace platform::process {
namespace {

using kzr::test::ScopedTempDir;

// Runs in a temporary working directory with PATH of its own; both restored after.
class LookPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // Copied, because a later setenv may invalidate the pointer getenv gave.
        savedPath_ = path != nullptr ? path : "";
        // With a null buffer getcwd allocates the result, so TearDown has to free it.
        savedCwd_ = ::getcwd(nullptr, 0);
        ASSERT_EQ(::chdir(cwd_.Path().c_str()), 0);
        ::mkdir(cwd_.File("rel").c_str(), 0755);
        testing::Script(cwd_, "tool", "true");
        testing::Script(cwd_, "rel/tool", "true");
        testing::Script(bin_, "tool", "true");
        kzr::test::WriteFile(plain_.File("tool"), "not executable");
    }
    void TearDown() override {
        ::setenv("PATH", savedPath_.c_str(), 1);
        EXPECT_EQ(::chdir(savedCwd_), 0);
        std::free(savedCwd_);
    }

    ScopedTempDir cwd_, bin_, plain_;
    std::string savedPath_;
    char* savedCwd_ = nullptr;
};

TEST_F(LookPathTest, SearchesInOrderAndRefusesRelativeMatches) {
    const std::string relative = "exec: \"tool\": cannot run executable found relative to current directory";
    const std::string notFound = "exec: \"tool\": executable file not found in $PATH";
    // The first executable match decides: "rel:" before bin_ gives the error although bin_ has a
    // good match, while "." after bin_ is harmless.
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {bin_.Path(), bin_.File("tool")},
        {bin_.Path() + "/", bin_.File("tool")},
        {plain_.Path() + ":" + bin_.Path(), bin_.File("tool")},  // not executable: skipped
        {bin_.Path() + ":.", bin_.File("tool")},
        {"rel:" + bin_.Path(), relative},
        {":" + bin_.Path(), relative},  // an empty entry is the working directory
        {plain_.Path() + ":", relative},
        {"./", relative},
        {plain_.Path(), notFound},
        {"", notFound},
    };
    for (const auto& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        auto found = LookPath("tool");
        EXPECT_EQ(found ? *found : found.error().text, c.expected) << "PATH=" << c.path;
    }
}

TEST_F(LookPathTest, NamesWithASlashAreCheckedAsGiven) {
    EXPECT_EQ(LookPath("./tool").value_or("?"), "./tool");
    EXPECT_EQ(LookPath(plain_.File("tool")).error().text, "exec: \"" + plain_.File("tool") + "\": permission denied");
    EXPECT_EQ(LookPath("./missing").error().text, "exec: \"./missing\": no such file or directory");
}

TEST_F(LookPathTest, TheNameInTheErrorStaysOnOneLineAndValidText) {
    ::setenv("PATH", bin_.Path().c_str(), 1);
    // The two bytes of é are valid UTF-8 and stay; the newline, 0x7f, the lone 0xff and the quote
    // are escaped.
    EXPECT_EQ(LookPath("a\nb\x7f\xff\"é").error().text,
              "exec: \"a\\nb\\x7f\\xff\\\"é\": executable file not found in $PATH");
}

TEST_F(LookPathTest, ACommandRefusedByTheLookupDoesNotStart) {
    ::setenv("PATH", ".", 1);
    Command command("tool", {"arg"});
    EXPECT_EQ(command.Start().error().text,
              "exec: \"tool\": cannot run executable found relative to current directory");
    EXPECT_EQ(command.Pid(), -1);
    EXPECT_EQ(command.Args(), (std::vector<std::string>{"tool", "arg"}));
}

}  // namespace
}  // namespace platform::process
