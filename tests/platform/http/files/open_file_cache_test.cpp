// The open-file cache hands out a kept descriptor only while the path names
// the same unchanged file, stays bounded, closes what goes unused and lets go
// of forgotten paths at once.
#include "platform/http/files/open_file_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace platform::http {
namespace {

using kzr::test::ScopedTempDir;
using kzr::test::WriteFile;

int OpenDescriptors() {
    int count = 0;
    DIR* listing = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(listing);
    return count;
}

std::string Contents(const OpenedFile& file) {
    std::string bytes(static_cast<size_t>(file.status.st_size), '\0');
    ssize_t n = ::pread(file.Fd(), bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
}

// Whether fd is still open in this process.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The cache keeps descriptors of local file systems only, and a test's /tmp
// may be on an overlay (in a container), so the files live on /dev/shm.
class OpenFileCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kzr::test::OnTmpfs("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
        dir_.emplace("/dev/shm");
    }

    std::optional<ScopedTempDir> dir_;
};

// A cache whose own closing rounds never come during a test: the tests call
// CloseUnused themselves.
constexpr std::chrono::hours kNoClosingRound{24};

TEST_F(OpenFileCacheTest, AKeptDescriptorServesOnlyTheSameUnchangedFile) {
    const ScopedTempDir& dir = *dir_;
    const std::string path = dir.File("a.jar");
    struct Change {
        const char* name;
        std::function<void()> apply;
        std::string contents;  // what the next open reads
    };
    const Change changes[] = {
        {"replaced by rename",
         [&] {
             WriteFile(dir.File("next"), "renamed in");
             ASSERT_EQ(::rename(dir.File("next").c_str(), path.c_str()), 0);
         },
         "renamed in"},
        {"rewritten in place, longer", [&] { WriteFile(path, "rewritten longer"); }, "rewritten longer"},
        {"rewritten in place, same size",
         [&] {
             int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "REWRITTEN", 9, 0), 9);
             ::close(fd);
         },
         "REWRITTEN longer"},
        {"permissions changed", [&] { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }, "REWRITTEN longer"},
        {"deleted and made again",
         [&] {
             ASSERT_EQ(::unlink(path.c_str()), 0);
             WriteFile(path, "made again");
         },
         "made again"},
    };
    OpenFileCache cache(kNoClosingRound);
    WriteFile(path, "first");
    auto first = cache.Open(path);
    ASSERT_TRUE(first);
    auto again = cache.Open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->descriptor, first->descriptor);

    for (const auto& change : changes) {
        change.apply();
        auto opened = cache.Open(path);
        ASSERT_TRUE(opened) << change.name;
        EXPECT_EQ(Contents(*opened), change.contents) << change.name;
        // The descriptor is of the file the path names now, and the status
        // given with it is that file's.
        struct stat now, ofDescriptor;
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        ASSERT_EQ(::fstat(opened->Fd(), &ofDescriptor), 0);
        EXPECT_EQ(ofDescriptor.st_ino, now.st_ino) << change.name;
        EXPECT_EQ(opened->status.st_ino, now.st_ino) << change.name;
        EXPECT_EQ(opened->status.st_size, now.st_size) << change.name;
        EXPECT_EQ(opened->status.st_ctim.tv_nsec, now.st_ctim.tv_nsec) << change.name;
    }

    ASSERT_EQ(::unlink(path.c_str()), 0);
    auto gone = cache.Open(path);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().errnum, ENOENT);
}

TEST_F(OpenFileCacheTest, OpensLikeOpenDoesForWhatItDoesNotKeep) {
    const ScopedTempDir& dir = *dir_;
    WriteFile(dir.File("file"), "x");
    OpenFileCache cache(kNoClosingRound);
    const std::pair<std::string, int> failures[] = {
        {dir.File("missing"), ENOENT},
        {dir.File("file") + "/below", ENOTDIR},
        {dir.File("nul") + std::string(1, '\0'), EINVAL},
    };
    for (const auto& [path, errnum] : failures) {
        auto opened = cache.Open(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error().errnum, errnum) << path;
    }
    auto directory = cache.Open(dir.Path());
    ASSERT_TRUE(directory);
    EXPECT_TRUE(directory->IsDirectory());
    // A regular file of a file system not known to show every change in its
    // status is opened, not kept.
    auto elsewhere = cache.Open("/proc/self/stat");
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(S_ISREG(elsewhere->status.st_mode));
    EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(OpenFileCacheTest, StaysBoundedAndClosesWhatGoesUnused) {
    const ScopedTempDir& dir = *dir_;
    OpenFileCache cache(kNoClosingRound);
    const int before = OpenDescriptors();
    const size_t files = OpenFileCache::kCapacity + 100;
    for (size_t i = 0; i < files; ++i) {
        WriteFile(dir.File("f" + std::to_string(i)), "x");
        ASSERT_TRUE(cache.Open(dir.File("f" + std::to_string(i))));
    }
    EXPECT_LE(cache.Size(), OpenFileCache::kCapacity);
    EXPECT_LE(OpenDescriptors(), before + static_cast<int>(OpenFileCache::kCapacity));

    // A round closes what was not used since the one before: a file used in
    // between stays, one held by a caller stays open until it lets go.
    cache.CloseUnused();
    auto held = cache.Open(dir.File("f0"));
    ASSERT_TRUE(held);
    int heldFd = held->Fd();
    cache.CloseUnused();
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.Open(dir.File("f0"))->descriptor, held->descriptor);
    cache.CloseUnused();
    cache.CloseUnused();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_TRUE(IsOpen(heldFd));
    held = {};
    EXPECT_FALSE(IsOpen(heldFd));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(OpenFileCacheTest, ForgetDropsThePathAndWhatLiesBelowIt) {
    const ScopedTempDir& dir = *dir_;
    for (const char* name : {"a", "a/b", "a/b/c"}) ASSERT_EQ(::mkdir(dir.File(name).c_str(), 0777), 0);
    const std::string names[] = {"a/b/c/x.jar", "a/b/y.jar", "a/bc.jar", "a/b.jar"};
    OpenFileCache cache(kNoClosingRound);
    for (const auto& name : names) {
        WriteFile(dir.File(name), name);
        ASSERT_TRUE(cache.Open(dir.File(name)));
    }
    cache.Forget(dir.File("a/b"));
    EXPECT_EQ(cache.Size(), 2u);  // a/bc.jar and a/b.jar
    cache.Forget(dir.File("a/bc.jar"));
    EXPECT_EQ(cache.Size(), 1u);
    cache.Forget(dir.File("a/"));
    EXPECT_EQ(cache.Size(), 0u);
}

// Readers, a writer that replaces the files, and the rounds that close and
// forget descriptors, all at once: every open gives a descriptor that stays
// usable while held and reads one whole version of the file.
TEST_F(OpenFileCacheTest, ConcurrentOpensReplacementsAndClosingRounds) {
    const ScopedTempDir& dir = *dir_;
    const std::string paths[] = {dir.File("a.jar"), dir.File("b.jar")};
    const std::string versions[] = {"version one", "version two, longer"};
    for (const auto& path : paths) WriteFile(path, versions[0]);
    OpenFileCache cache(kNoClosingRound);
    std::atomic<bool> done = false;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&, i] {
            for (int n = 0; n < 2000; ++n) {
                auto opened = cache.Open(paths[(i + n) % 2]);
                ASSERT_TRUE(opened);
                std::string contents = Contents(*opened);
                EXPECT_TRUE(contents == versions[0] || contents == versions[1]) << contents;
            }
        });
    }
    std::thread changer([&] {
        for (int n = 0; !done; ++n) {
            const std::string& path = paths[n % 2];
            WriteFile(path + ".next", versions[n % 2]);
            ASSERT_EQ(::rename((path + ".next").c_str(), path.c_str()), 0);
            if (n % 3 == 0) cache.Forget(path);
            if (n % 5 == 0) cache.CloseUnused();
        }
    });
    for (auto& reader : readers) reader.join();
    done = true;
    changer.join();
    EXPECT_LE(cache.Size(), 2u);
}

}  // namespace
}  // namespace platform::http
