// Both programs under a thread budget (the RLIMIT_NPROC of the user they run
// as) far below one thread per client: 1,000 clients that never read, of each
// kind of long download, cost neither program its life nor its liveness. A
// request that finds no thread fails on its own, short answers keep coming,
// and once the readers leave every kind is served in full again.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/jarvault/jarvault_server.h"
#include "tests/support/dodozadi_service.h"
#include "tests/support/mongo_standin.h"
#include "tests/support/test_util.h"

namespace kzr::reliability {
namespace {

using dodozadi::streaming::testing::DodozadiService;
using dodozadi::streaming::testing::EncodeQuery;

constexpr int kSlowReaders = 1000;
constexpr int kProbes = 50;
constexpr uint64_t kFileSize = 64 << 20;
// Runs a program as user (one that nothing else on the machine runs as, so
// that the budget is the program's alone, also beside the other test here)
// with at most 200 tasks (threads and processes). It inherits the test's
// limit of descriptors, raised for the clients.
std::vector<std::string> budgetLauncher(const std::string& user) {
    return {"/usr/bin/prlimit", "--nproc=200",   "--", "/usr/bin/setpriv", "--reuid=" + user,
            "--regid=" + user,  "--clear-groups"};
}

// A client that sends one request and reads nothing, through a small
// receive buffer, so the server's sends soon find the socket full.
class SlowReader {
public:
    SlowReader(int port, const std::string& request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int size = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    ~SlowReader() { ::close(fd_); }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;
    bool Connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string getRequest(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

class ThreadBudget : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the programs as a user of their own";
        // The test holds a socket per slow reader.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        // The programs' user must reach the files.
        std::filesystem::permissions(dir.Path(),
                                     std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
        std::filesystem::create_directories(dir.File("repo") + jarvault::test::kRepo);
        bigFile = dir.File("repo") + jarvault::test::kRepo + "/big.bin";
        test::WriteFile(bigFile, "");
        std::filesystem::resize_file(bigFile, kFileSize);
        test::WriteFile(dir.File("repo") + jarvault::test::kRepo + "/small.txt", "small");
    }

    // Holds kSlowReaders clients of the download, checks that every probe is
    // answered meanwhile, lets the readers go and waits until the download
    // succeeds in full again.
    void HoldReaders(int port, const std::string& download, const std::string& probe,
                     const std::function<bool(const test::RawResponse&)>& whole, int slowReaders = kSlowReaders) {
        SCOPED_TRACE(download);
        {
            std::vector<std::unique_ptr<SlowReader>> readers;
            for (int i = 0; i < slowReaders; ++i) {
                readers.push_back(std::make_unique<SlowReader>(port, getRequest(download)));
                ASSERT_TRUE(readers.back()->Connected()) << i;
            }
            int answered = 0;
            for (int i = 0; i < kProbes; ++i) {
                test::RawConnection connection(port);
                connection.Send(getRequest(probe));
                answered += connection.ReadResponse().status == 200;
            }
            EXPECT_EQ(answered, kProbes);
        }
        // Recovery takes as long as the threads that waited for the readers
        // take to notice that they left.
        bool recovered = false;
        for (int attempt = 0; attempt < 300 && !recovered; ++attempt) {
            test::RawConnection connection(port);
            connection.Send(getRequest(download));
            recovered = whole(connection.ReadResponse());
            if (!recovered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(recovered);
    }

    test::ScopedTempDir dir;
    std::string bigFile;
};

TEST_F(ThreadBudget, JarvaultDownloads) {
    jarvault::test::JarvaultServer server({"-log", "0"}, dir.File("repo"), budgetLauncher("4242"));
    HoldReaders(
        server.Port(), jarvault::test::kRepo + "/big.bin", jarvault::test::kRepo + "/small.txt",
        [](const test::RawResponse& response) { return response.status == 200 && response.body.size() == kFileSize; });
    EXPECT_FALSE(server.Process().Ended());
}

TEST_F(ThreadBudget, DodozadiFileAndCommandStreams) {
    DodozadiService service({}, {}, budgetLauncher("4243"));
    auto wholeFile = [](const test::RawResponse& response) {
        return response.status == 200 && response.body.size() == kFileSize;
    };
    HoldReaders(service.Port(), "/stream?" + EncodeQuery({{"file", bigFile}}), "/live", wholeFile);
    HoldReaders(service.Port(), "/stream?" + EncodeQuery({{"command[]", "cat"}, {"command[]", bigFile}}), "/live",
                wholeFile);
    EXPECT_FALSE(service.Process().Ended());
}

// A bundle stalled on its client holds its buffers and its depot client, not
// a thread: its record is looked up on a helper thread while it waits, and
// its jobs deflate on the shared pool. The depot client stand-ins count
// against the budget too, so some bundles cannot start theirs and fail alone.
TEST_F(ThreadBudget, DodozadiBundles) {
    constexpr int kStalledBundles = 300;
    std::filesystem::create_directories(dir.File("depot"));
    test::WriteFile(dir.File("depot/noise.bin"), test::RandomBytes(4 << 20, 9));
    // The depot client stand-in, where the programs' user can run it (the
    // build tree may not let other users in).
    std::filesystem::create_directories(dir.File("bin"));
    std::filesystem::copy_file(dodozadi::streaming::testing::VxStandinDir() + "/vx", dir.File("bin/vx"));
    for (const char* path : {"bin", "bin/vx", "depot", "depot/noise.bin"}) {
        std::filesystem::permissions(dir.File(path),
                                     std::filesystem::perms::others_read | std::filesystem::perms::group_read,
                                     std::filesystem::perm_options::add);
    }
    for (const char* path : {"bin", "bin/vx", "depot"}) {
        std::filesystem::permissions(dir.File(path),
                                     std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                     std::filesystem::perm_options::add);
    }
    dodozadi::streaming::db::test::MongoStandin mongo("asset_bundles\t{\"uuid\": \"all\"}\n");
    DodozadiService service({"PATH=" + dir.File("bin") + ":" + std::getenv("PATH"), "KZR_DB_URI=" + mongo.Uri(),
                             "KZR_DB_NAME=kzr", "VX_STANDIN_ROOT=" + dir.File("depot")},
                            {}, budgetLauncher("4244"));
    auto wholeArchive = [](const test::RawResponse& response) {
        return response.status == 200 && response.body.size() > (4u << 20);
    };
    HoldReaders(service.Port(), "/stream?asset_bundle=all", "/live", wholeArchive, kStalledBundles);
    EXPECT_FALSE(service.Process().Ended());
    if (HasFailure()) {
        // What the bundles that failed logged last tells why.
        std::vector<std::string> errors = service.Errors();
        for (size_t i = errors.size() > 20 ? errors.size() - 20 : 0; i < errors.size(); ++i) ADD_FAILURE() << errors[i];
    }
}

}  // namespace
}  // namespace kzr::reliability
