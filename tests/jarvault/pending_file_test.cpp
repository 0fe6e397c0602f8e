// An upload's file before it takes its place: both ways of writing it (an
// unnamed temporary file, or a hidden name where the file system has none)
// leave nothing behind unless committed, and a commit that cannot rename
// keeps what is stored.
#include "jarvault/pending_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/jarvault/jarvault_server.h"

namespace jarvault {
namespace {

using kzr::test::ReadFile;
using kzr::test::ScopedTempDir;
using kzr::test::WriteFile;
using test::DirectoryNames;

// Runs the body with unnamed temporary files on and then off.
class PendingFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { useUnnamedTemporaryFiles = GetParam(); }
    void TearDown() override { useUnnamedTemporaryFiles = true; }
};

INSTANTIATE_TEST_SUITE_P(WriteModes, PendingFileTest, ::testing::Bool(),
                         [](const auto& mode) { return mode.param ? "Unnamed" : "HiddenName"; });

TEST_P(PendingFileTest, ContentsAppearAtTheDestinationOnlyOnCommit) {
    ScopedTempDir dir;
    const std::string destination = dir.File("a.jar");
    WriteFile(destination, "old");
    auto pending = PendingFile::Create(destination);
    ASSERT_TRUE(pending) << pending.error().text;
    ASSERT_TRUE((*pending)->Contents().Write("new").ok());
    EXPECT_EQ(ReadFile((*pending)->ReadablePath()), "new");
    EXPECT_EQ(ReadFile(destination), "old");
    // Only the fallback has a name of its own, and it is hidden.
    auto names = DirectoryNames(dir.Path());
    ASSERT_EQ(names.size(), GetParam() ? 1u : 2u);
    if (!GetParam()) {
        EXPECT_TRUE(names[0].starts_with(".a.jar.upload-")) << names[0];
    }

    ASSERT_TRUE((*pending)->Commit());
    EXPECT_EQ(ReadFile(destination), "new");
    pending->reset();
    EXPECT_EQ(DirectoryNames(dir.Path()), std::vector<std::string>{"a.jar"});
}

TEST_P(PendingFileTest, UncommittedFileLeavesNothing) {
    ScopedTempDir dir;
    {
        auto pending = PendingFile::Create(dir.File("b.jar"));
        ASSERT_TRUE(pending);
        ASSERT_TRUE((*pending)->Contents().Write("partial").ok());
    }
    EXPECT_EQ(DirectoryNames(dir.Path()), std::vector<std::string>{});
}

TEST_P(PendingFileTest, FailedRenameKeepsWhatIsInTheWay) {
    ScopedTempDir dir;
    const std::string destination = dir.File("a.jar");
    WriteFile(destination, "old");
    auto pending = PendingFile::Create(destination);
    ASSERT_TRUE(pending);
    ASSERT_TRUE((*pending)->Contents().Write("new").ok());
    // Between the upload and its commit the destination became a directory
    // that is not empty: no rename can replace it.
    std::filesystem::remove(destination);
    std::filesystem::create_directories(destination + "/inside");
    auto committed = (*pending)->Commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().text, "rename " + destination + ": is a directory");
    pending->reset();
    EXPECT_EQ(DirectoryNames(dir.Path()), std::vector<std::string>{"a.jar"});
    EXPECT_EQ(DirectoryNames(destination), std::vector<std::string>{"inside"});
}

}  // namespace
}  // namespace jarvault
