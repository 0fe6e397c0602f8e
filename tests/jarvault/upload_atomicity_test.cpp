// A stored artifact is replaced only by a complete upload: a broken upload
// leaves it byte for byte, readers see the old or the new file whole, and no
// temporary file is ever left or listed.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/jarvault/jarvault_server.h"

namespace jarvault::test {
namespace {

using kzr::test::RawConnection;
using kzr::test::ReadFile;

const std::string kPath = kRepo + "/a.jar";

// The length is declared apart from any body, so a test can promise more than it sends. Each line
// in extra must end with CRLF itself, because the blank line that closes the headers follows
// directly.
std::string PutHeaders(size_t length, const std::string& extra = "") {
    return "PUT " + kPath + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(length) + "\r\n" +
           extra + "\r\n";
}

// Waits until the log holds text count times; false after the guard.
bool WaitForLogCount(JarvaultServer& server, const std::string& text, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + kzr::test::kGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole log is counted afresh each time, so count is a total since the server started
        // and not the number of new lines.
        std::string log = server.Log();
        size_t found = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
        if (found >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(UploadAtomicityTest, ClientClosingMidBodyLeavesTheEarlierArtifact) {
    JarvaultServer server;
    const std::string original(100000, 'o');
    ASSERT_EQ(server.Send("PUT", kPath, {}, original).status, 201);
    {
        RawConnection connection(server.Port());
        // Promises 1 MiB but sends 70000 bytes, so the connection ends in the middle of the body.
        ASSERT_TRUE(connection.Send(PutHeaders(1 << 20) + std::string(70000, 'n')));
        connection.Close();
    }
    // The server notices the close in its own time. Without this wait the checks below could run
    // while the upload is still pending and would prove nothing about the failure.
    ASSERT_TRUE(WaitForLogCount(server, "[ERROR] Failed to copy file: ", 1)) << server.Log();
    EXPECT_EQ(ReadFile(server.Root() + kPath), original);
    EXPECT_EQ(DirectoryNames(server.Root() + kRepo), std::vector<std::string>{"a.jar"});

    // A first upload that breaks leaves no file at all.
    {
        RawConnection connection(server.Port());
        ASSERT_TRUE(connection.Send("PUT " + kRepo + "/b.jar HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345"));
        connection.Close();
    }
    // Two, because the failure of the first broken upload is still in the log.
    ASSERT_TRUE(WaitForLogCount(server, "[ERROR] Failed to copy file: ", 2)) << server.Log();
    auto listing = server.Send("GET", kRepo + "/");
    EXPECT_EQ(listing.body.find("b.jar"), std::string::npos);
    EXPECT_EQ(listing.body.find("upload"), std::string::npos);
    EXPECT_EQ(DirectoryNames(server.Root() + kRepo), std::vector<std::string>{"a.jar"});
}

TEST(UploadAtomicityTest, ReadersDuringAnUploadSeeTheOldFileUntilItIsComplete) {
    JarvaultServer server;
    const std::string oldContent(300000, 'o');
    const std::string newContent(300000, 'n');
    ASSERT_EQ(server.Send("PUT", kPath, {}, oldContent).status, 201);

    RawConnection upload(server.Port());
    // Two thirds of the body are sent and the connection is held open, so the reads below take
    // place while the upload is certainly unfinished.
    ASSERT_TRUE(upload.Send(PutHeaders(newContent.size()) + newContent.substr(0, 200000)));
    for (int i = 0; i < 3; ++i) {
        auto response = server.Send("GET", kPath);
        EXPECT_EQ(response.status, 200);
        EXPECT_TRUE(response.body == oldContent) << "a reader saw a partial upload";
    }
    // The unfinished upload does not show in the artifact's directory even while it is running.
    EXPECT_EQ(DirectoryNames(server.Root() + kRepo), std::vector<std::string>{"a.jar"});
    ASSERT_TRUE(upload.Send(newContent.substr(200000)));
    // Once the 201 has been read the new file must already be in place, so the next read has no
    // excuse for old content.
    EXPECT_EQ(upload.ReadResponse().status, 201);
    EXPECT_EQ(server.Send("GET", kPath).body, newContent);
}

TEST(UploadAtomicityTest, ConcurrentReadersSeeOneWholeVersion) {
    JarvaultServer server;
    // The versions differ in both letter and length, so a mixture of the two, or one cut short,
    // equals neither.
    const std::string versions[] = {std::string(200000, 'a'), std::string(150000, 'b')};
    ASSERT_EQ(server.Send("PUT", kPath, {}, versions[0]).status, 201);
    // Both values are shared between the reader thread and this one, hence atomic.
    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    std::thread reader([&] {
        while (!done) {
            auto response = server.Send("GET", kPath);
            if (response.body != versions[0] && response.body != versions[1]) ++torn;
        }
    });
    // Round 0 stores the version already there; from then on the content changes with each upload.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(server.Send("PUT", kPath, {}, versions[i % 2]).status, 201);
    // The flag must be set before the join, as the reader loops until it sees it. The count of
    // torn reads is final only after the join.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(DirectoryNames(server.Root() + kRepo), std::vector<std::string>{"a.jar"});
}

TEST(UploadAtomicityTest, RefusedTargetIsAnsweredBeforeTheBodyWithoutContinue) {
    JarvaultServer server;
    // A directory at the artifact's own path makes the upload impossible from the start.
    std::filesystem::create_directories(server.Root() + kPath);
    RawConnection connection(server.Port());
    // The client announces five bytes but waits for leave to send them. The first response it
    // reads must be the final 500, not an interim 100, and the body is never sent.
    ASSERT_TRUE(connection.Send(PutHeaders(5, "Expect: 100-continue\r\n")));
    auto response = connection.ReadResponse();
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "Internal Server Error\n");
    EXPECT_NE(server.Log().find("[ERROR] Failed to create file: open " + server.Root() + kPath + ": is a directory\n"),
              std::string::npos)
        << server.Log();
    EXPECT_TRUE(std::filesystem::is_directory(server.Root() + kPath));
}

}  // namespace
}  // namespace jarvault::test
