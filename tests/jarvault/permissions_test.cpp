// What an unprivileged jarvault meets in a tree it may not fully touch: 403
// for unreadable files and directories, 500 for uploads and removals the
// file system refuses, and a tree removal that stops halfway. The tests run
// as root in CI, so the code under test runs as the user nobody there.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "jarvault/tree_removal.h"
#include "tests/jarvault/jarvault_server.h"

namespace jarvault::test {
namespace {

using kzr::test::ReadFile;
using kzr::test::ScopedTempDir;
using kzr::test::WriteFile;

constexpr uid_t kNobody = 65534;

bool RunningAsRoot() { return ::geteuid() == 0; }

// As root, nobody must be able to reach and change the tree; modes alone then
// decide what is refused, for root's test and for an unprivileged one alike.
void HandToNobody(const std::string& path) {
    if (!RunningAsRoot()) return;
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
}

void MakeReachable(const ScopedTempDir& dir) { std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755)); }

// Runs body in a forked child that has dropped to nobody when the test runs
// as root; body's text comes back.
std::string RunUnprivileged(const std::function<std::string()>& body) {
    int channel[2];
    EXPECT_EQ(::pipe(channel), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (RunningAsRoot() && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(3);
        }
        std::string text = body();
        (void)!::write(channel[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return text;
}

TEST(TreeRemovalPermissionsTest, RemovesWhatItCanAndReportsTheFirstError) {
    ScopedTempDir dir;
    MakeReachable(dir);
    const std::string tree = dir.File("tree");
    std::filesystem::create_directories(tree + "/b/deeper");
    std::filesystem::create_directories(tree + "/locked");
    WriteFile(tree + "/a.jar", "a");
    WriteFile(tree + "/b/deeper/c.jar", "c");
    WriteFile(tree + "/locked/x.jar", "x");
    WriteFile(tree + "/z.jar", "z");
    HandToNobody(tree);
    std::filesystem::permissions(tree + "/locked", std::filesystem::perms(0555));

    std::string error = RunUnprivileged([&] {
        auto removed = removeTree(tree);
        return removed ? std::string("removed") : removed.error().text;
    });
    EXPECT_EQ(error, "remove " + tree + "/locked/x.jar: permission denied");
    EXPECT_EQ(DirectoryNames(tree), std::vector<std::string>{"locked"});
    EXPECT_EQ(DirectoryNames(tree + "/locked"), std::vector<std::string>{"x.jar"});
}

TEST(ServerPermissionsTest, RefusedReadsWritesAndRemovals) {
    ScopedTempDir dir;
    MakeReachable(dir);
    const std::string root = dir.File("root");
    std::filesystem::create_directories(root + kRepo + "/closed");
    std::filesystem::create_directories(root + kRepo + "/readonly");
    WriteFile(root + kRepo + "/secret.jar", "s");
    WriteFile(root + kRepo + "/readonly/kept.jar", "k");
    HandToNobody(root);
    std::filesystem::permissions(root + kRepo + "/secret.jar", std::filesystem::perms::none);
    std::filesystem::permissions(root + kRepo + "/closed", std::filesystem::perms(0700));
    std::filesystem::permissions(root + kRepo + "/readonly", std::filesystem::perms(0555));
    if (RunningAsRoot()) {
        ASSERT_EQ(::chown((root + kRepo + "/closed").c_str(), 0, 0), 0);
    }

    std::vector<std::string> launcher;
    if (RunningAsRoot()) launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    JarvaultServer server({}, root, launcher);

    for (const std::string& path : {kRepo + "/secret.jar", kRepo + "/closed/"}) {
        auto response = server.Send("GET", path);
        EXPECT_EQ(response.status, 403) << path;
        EXPECT_EQ(response.body, "403 Forbidden\n") << path;
    }

    const std::string upload = root + kRepo + "/readonly/new.jar";
    auto put = server.Send("PUT", kRepo + "/readonly/new.jar", {}, "n");
    EXPECT_EQ(put.status, 500);
    EXPECT_NE(server.Log().find("[ERROR] Failed to create file: open " + upload + ": permission denied\n"),
              std::string::npos)
        << server.Log();

    auto removal = server.Send("DELETE", kRepo + "/readonly/kept.jar");
    EXPECT_EQ(removal.status, 500);
    EXPECT_EQ(removal.body, "Internal Server Error\n");
    EXPECT_NE(server.Log().find("[ERROR] Failed to remove: remove " + root + kRepo +
                                "/readonly/kept.jar: permission denied\n"),
              std::string::npos)
        << server.Log();
    EXPECT_EQ(ReadFile(root + kRepo + "/readonly/kept.jar"), "k");
    EXPECT_EQ(DirectoryNames(root + kRepo + "/readonly"), std::vector<std::string>{"kept.jar"});
}

}  // namespace
}  // namespace jarvault::test
