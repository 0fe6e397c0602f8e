// jarvault keeps the descriptors of downloaded files open for the next
// download. Through the program: every change to a file shows in the very
// next answer, the descriptors stay bounded, a PUT or DELETE lets go of the
// old file at once, and idle descriptors are closed.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/files/open_file_cache.h"
#include "tests/jarvault/jarvault_server.h"

namespace jarvault::test {
namespace {

using kzr::test::WriteFile;

// The targets of the process's descriptors.
std::vector<std::string> DescriptorTargets(pid_t pid) {
    std::vector<std::string> targets;
    const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error) targets.push_back(target.string());
    }
    return targets;
}

// Targets of files that were deleted or replaced while open.
std::vector<std::string> DeletedTargets(pid_t pid) {
    std::vector<std::string> deleted;
    for (const auto& target : DescriptorTargets(pid))
        if (target.ends_with(" (deleted)")) deleted.push_back(target);
    return deleted;
}

// Polls until condition holds; false once the hang guard runs out. A settle
// wait, never a time budget.
bool Eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + kzr::test::kGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The server keeps descriptors of local file systems only, and a test's /tmp
// may be on an overlay (in a container), so its root is on /dev/shm.
class KeptDescriptorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kzr::test::OnTmpfs("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
        root_.emplace("/dev/shm");
        server_.emplace(std::vector<std::string>{}, root_->Path());
        base_ = server_->Root() + kRepo;
        artifact_ = base_ + "/a.jar";
        std::filesystem::create_directories(base_);
    }

    std::optional<kzr::test::ScopedTempDir> root_;
    std::optional<JarvaultServer> server_;
    std::string base_;
    std::string artifact_;
};

TEST_F(KeptDescriptorsTest, EveryChangeShowsInTheNextAnswer) {
    struct Change {
        const char* name;
        std::function<void()> apply;
        int status;
        std::string body;
    };
    const Change changes[] = {
        {"replaced by rename",
         [&] {
             WriteFile(base_ + "/next", "renamed in");
             ASSERT_EQ(::rename((base_ + "/next").c_str(), artifact_.c_str()), 0);
         },
         200, "renamed in"},
        {"rewritten in place, same size",
         [&] {
             int fd = ::open(artifact_.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "RENAMED", 7, 0), 7);
             ::close(fd);
         },
         200, "RENAMED in"},
        {"rewritten in place, shorter", [&] { WriteFile(artifact_, "short"); }, 200, "short"},
        {"rewritten in place, longer", [&] { WriteFile(artifact_, "a good deal longer"); }, 200, "a good deal longer"},
        {"deleted", [&] { ASSERT_EQ(::unlink(artifact_.c_str()), 0); }, 404, "404 page not found\n"},
        {"made again", [&] { WriteFile(artifact_, "made again"); }, 200, "made again"},
        {"replaced by a directory",
         [&] {
             ASSERT_EQ(::unlink(artifact_.c_str()), 0);
             std::filesystem::create_directory(artifact_);
         },
         301, ""},
        {"a file once more",
         [&] {
             std::filesystem::remove(artifact_);
             WriteFile(artifact_, "once more");
         },
         200, "once more"},
        {"stored by PUT", [&] { EXPECT_EQ(server_->Send("PUT", kRepo + "/a.jar", {}, "put").status, 201); }, 200,
         "put"},
        {"removed by DELETE", [&] { EXPECT_EQ(server_->Send("DELETE", kRepo + "/a.jar").status, 200); }, 404,
         "404 page not found\n"},
    };
    WriteFile(artifact_, "first");
    EXPECT_EQ(server_->Send("GET", kRepo + "/a.jar").body, "first");
    for (const auto& change : changes) {
        change.apply();
        // Twice: the first answer may open the file anew, the second uses
        // whatever was kept.
        for (int i = 0; i < 2; ++i) {
            auto response = server_->Send("GET", kRepo + "/a.jar");
            EXPECT_EQ(response.status, change.status) << change.name;
            if (change.status != 301) {
                EXPECT_EQ(response.body, change.body) << change.name;
            }
        }
    }
}

TEST_F(KeptDescriptorsTest, DescriptorsStayBoundedAndLetGoOfRemovedFiles) {
    const pid_t pid = server_->Process().Pid();
    WriteFile(artifact_, "artifact");
    // The port takes connections before the server's loops exist; once it
    // has answered, they do, and the count is its baseline.
    ASSERT_EQ(server_->Send("GET", kRepo + "/missing.jar").status, 404);
    const size_t before = DescriptorTargets(pid).size();

    const size_t files = platform::http::OpenFileCache::kCapacity + 100;
    for (size_t i = 0; i < files; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".jar";
        WriteFile(base_ + name, name);
        ASSERT_EQ(server_->Send("GET", kRepo + name).body, name);
    }
    // Room for connections the server has not finished closing yet.
    constexpr size_t kClosingConnections = 16;
    EXPECT_LE(DescriptorTargets(pid).size(), before + platform::http::OpenFileCache::kCapacity + kClosingConnections);

    // A replaced or deleted file is let go of by the request that did it.
    EXPECT_EQ(server_->Send("GET", kRepo + "/a.jar").status, 200);
    EXPECT_EQ(server_->Send("PUT", kRepo + "/a.jar", {}, "replaced").status, 201);
    EXPECT_EQ(DeletedTargets(pid), std::vector<std::string>{});
    EXPECT_EQ(server_->Send("GET", kRepo + "/a.jar").body, "replaced");
    EXPECT_EQ(server_->Send("DELETE", kRepo + "/a.jar").status, 200);
    EXPECT_EQ(DeletedTargets(pid), std::vector<std::string>{});

    // Idle, the server closes every descriptor it kept.
    EXPECT_TRUE(Eventually([&] { return DescriptorTargets(pid).size() <= before; }))
        << DescriptorTargets(pid).size() << " descriptors, " << before << " before";
}

}  // namespace
}  // namespace jarvault::test
