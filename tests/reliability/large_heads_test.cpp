// Request heads of very many short fields, held open by their clients, cost
// the server about their own size, and the memory comes back once the
// connections have gone. Resident memory is read from /proc while a running
// jarvault holds such heads.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/jarvault/jarvault_server.h"
#include "tests/reliability/process_census.h"
#include "tests/support/test_util.h"

namespace kzr::reliability {
namespace {

constexpr long kMiB = 1 << 20;

// Resident bytes of the process, from the VmRSS line of its status.
long ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib << 10;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// Polls until the resident size has stayed the same for a few polls in a row.
long StableResidentBytes(pid_t pid) {
    constexpr int kSamePolls = 5;
    return Stable([&] { return ResidentBytes(pid); }, kSamePolls);
}

// Bytes this side has sent that the peer has not acknowledged yet.
int Unacknowledged(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// A request head just under the size limit made of 7-byte fields, without
// the blank line that would end it.
std::string HeadOfManyFields() {
    std::string head = "GET /g/x HTTP/1.1\r\nHost: localhost\r\n";
    while (head.size() < 1000000) head += "ab: c\r\n";
    return head;
}

TEST(LargeHeads, HeldHeadsCostAboutTheirSizeAndTheMemoryComesBackAfterwards) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory on purpose";
#endif
    constexpr int kConnections = 10;
    jarvault::test::JarvaultServer server;
    pid_t pid = server.Process().Pid();
    // Every event loop serves a connection or two before the baseline, so
    // what a loop sets up on first use does not count as held memory.
    {
        std::vector<std::unique_ptr<test::RawConnection>> warmUp;
        for (int i = 0; i < kConnections; ++i) {
            warmUp.push_back(std::make_unique<test::RawConnection>(server.Port()));
            ASSERT_TRUE(warmUp.back()->Send(jarvault::test::RequestText("GET", "/g/warm-up")));
        }
        for (auto& connection : warmUp) EXPECT_EQ(connection->ReadResponse().error, "");
    }
    long baseline = StableResidentBytes(pid);

    const std::string head = HeadOfManyFields();
    std::vector<std::unique_ptr<test::RawConnection>> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<test::RawConnection>(server.Port()));
        ASSERT_TRUE(clients.back()->Send(head));
    }
    ASSERT_TRUE(Eventually([&] {
        for (const auto& client : clients)
            if (Unacknowledged(client->Fd()) != 0) return false;
        return true;
    }));
    long during = StableResidentBytes(pid) - baseline;
    EXPECT_LT(during, 4L * kConnections * static_cast<long>(head.size())) << "baseline " << baseline / kMiB << " MiB";

    // Half the heads are finished and answered, the other half are dropped.
    for (int i = 0; i < kConnections; ++i) {
        if (i % 2 == 0) {
            ASSERT_TRUE(clients[i]->Send("\r\n"));
            EXPECT_EQ(clients[i]->ReadResponse().error, "");
        }
        clients[i]->Close();
    }
    long after = 0;
    bool settled = Eventually([&] {
        after = ResidentBytes(pid) - baseline;
        return after < 8 * kMiB;
    });
    EXPECT_TRUE(settled) << "still " << after / kMiB << " MiB above the baseline of " << baseline / kMiB << " MiB";
    EXPECT_EQ(server.Send("GET", "/g/after").error, "");
}

}  // namespace
}  // namespace kzr::reliability
