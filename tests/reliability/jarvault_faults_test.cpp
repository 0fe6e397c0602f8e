// Faults around jarvault's uploads: uploads cut at random points while the
// same path is read, and a disk that fills up during an upload. Readers see
// the old or the new artifact whole; the process keeps serving with no
// descriptor or thread left over and no temporary file in the repository.
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/jarvault/jarvault_server.h"
#include "tests/reliability/disconnecting_client.h"
#include "tests/reliability/process_census.h"
#include "tests/support/test_util.h"

namespace kzr::reliability {
namespace {

using jarvault::test::DirectoryNames;
using jarvault::test::JarvaultServer;
using jarvault::test::RequestText;

const std::string kDirectory = "/g/projects/p/repositories/maven/r";
const std::string kArtifact = kDirectory + "/lib.jar";
// Each client's connection ends with its answer, so reading to the end of
// the stream reads no more than that.
const jarvault::test::Headers kClose = {{"Connection", "close"}};

std::string artifactOf(char letter, size_t size) {
    std::string content;
    for (size_t i = 0; content.size() < size; ++i) content += std::string(1, letter) + std::to_string(i) + "\n";
    return content;
}

// The census after download() has run and the descriptor that the server
// keeps for a downloaded file has closed again (it does once the descriptor
// has gone unused for a moment): a test's baseline, which so includes what
// serving a download leaves behind.
Census CensusAfterDownload(pid_t pid, const std::function<void()>& download) {
    const Census before = StableCensus(pid);
    download();
    EXPECT_TRUE(Eventually([&] { return TakeCensus(pid).descriptors <= before.descriptors; }));
    return StableCensus(pid);
}

// Stores content as kArtifact, downloads it once and gives the baseline.
Census StoreAndFetchArtifact(JarvaultServer& server, const std::string& content) {
    std::filesystem::create_directories(server.Root() + kDirectory);
    test::WriteFile(server.Root() + kArtifact, content);
    return CensusAfterDownload(server.Process().Pid(), [&] { EXPECT_EQ(server.Send("GET", kArtifact).status, 200); });
}

constexpr int kCutUploads = 60;
constexpr int kReaders = 4;

TEST(JarvaultFaults, UploadsCutAtRandomPointsWhileTheSamePathIsRead) {
    const std::string older = artifactOf('o', 256 << 10);
    const std::string newer = artifactOf('n', 256 << 10);
    JarvaultServer server;
    Census baseline = StoreAndFetchArtifact(server, older);

    std::atomic<bool> writing = true;
    std::atomic<int> reads = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            while (writing || reads == 0) {
                test::RawResponse response = server.Send("GET", kArtifact);
                EXPECT_EQ(response.status, 200);
                EXPECT_TRUE(response.body == older || response.body == newer)
                    << "a read of " << response.body.size() << " bytes is neither artifact whole";
                ++reads;
            }
        });
    }
    // Each upload is cut at a random point of its body, or of its head; every
    // fourth one completes.
    std::mt19937 random(11);
    const std::string upload = RequestText("PUT", kArtifact, {}, newer);
    for (int i = 0; i < kCutUploads; ++i) {
        test::RawConnection connection(server.Port());
        bool complete = i % 4 == 3;
        connection.Send(complete ? std::string_view(upload)
                                 : std::string_view(upload).substr(0, random() % upload.size()));
        if (complete) {
            EXPECT_EQ(connection.ReadResponse().status, 201);
        }
    }
    writing = false;
    for (auto& reader : readers) reader.join();
    EXPECT_GT(reads, 0);

    EXPECT_EQ(server.Send("GET", kArtifact).body, newer);
    EXPECT_EQ(SettledCensus(server.Process().Pid(), baseline), baseline);
    EXPECT_TRUE(Eventually([&] { return DirectoryNames(server.Root() + kDirectory).size() == 1; }));
    EXPECT_EQ(DirectoryNames(server.Root() + kDirectory), std::vector<std::string>{"lib.jar"});
}

TEST(JarvaultFaults, ClientsLeavingAtRandomPointsOfDownloadsAndUploads) {
    const std::string content = artifactOf('c', 1 << 20);
    JarvaultServer server;
    Census baseline = StoreAndFetchArtifact(server, content);
    RunDisconnectingClients(server.Port(),
                            {RequestText("GET", kArtifact, kClose), RequestText("GET", kDirectory + "/", kClose),
                             RequestText("GET", kArtifact, {kClose[0], {"Range", "bytes=0-10,100-200,5000-"}}),
                             RequestText("PUT", kArtifact, kClose, content)},
                            100, 1 << 20);
    EXPECT_EQ(server.Send("GET", kArtifact).body, content);
    EXPECT_EQ(SettledCensus(server.Process().Pid(), baseline), baseline);
    EXPECT_TRUE(Eventually([&] { return DirectoryNames(server.Root() + kDirectory).size() == 1; }));
}

// The file size limit stands in for a full disk: writes past it fail as on a
// full disk (the limit's signal is ignored, as a disk gives none).
TEST(JarvaultFaults, FullDiskDuringAnUploadKeepsTheOldArtifact) {
    constexpr size_t kLimit = 1 << 20;
    const std::string older = artifactOf('o', 4096);
    test::ScopedTempDir dir;
    std::string root = dir.File("root");
    std::filesystem::create_directories(root + kDirectory);
    test::WriteFile(root + kArtifact, older);
    // The shell and prlimit replace themselves with jarvault, so its pid is the child's.
    auto started = test::StartOnFreePort([&](int port) {
        return std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(kLimit) + " \"$@\"", "sh",
            jarvault::test::ProgramPath(), "-port", std::to_string(port), "-dir", root, "-log", "3"});
    });
    const int port = started.port;
    test::ChildProcess& process = *started.process;
    ASSERT_TRUE(test::WaitForListener(process, port)) << process.Stderr();
    auto send = [&](const std::string& request) {
        test::RawConnection connection(port);
        connection.Send(request);
        return connection.ReadResponse();
    };
    Census baseline =
        CensusAfterDownload(process.Pid(), [&] { EXPECT_EQ(send(RequestText("GET", kArtifact)).body, older); });

    test::RawResponse refused = send(RequestText("PUT", kArtifact, {}, artifactOf('n', 4 * kLimit)));
    EXPECT_EQ(refused.status, 500) << refused.statusLine;
    EXPECT_EQ(send(RequestText("GET", kArtifact)).body, older);
    EXPECT_EQ(test::ReadFile(root + kArtifact), older);
    EXPECT_EQ(DirectoryNames(root + kDirectory), std::vector<std::string>{"lib.jar"});
    // A smaller upload still fits.
    const std::string newer = artifactOf('n', kLimit / 2);
    EXPECT_EQ(send(RequestText("PUT", kArtifact, {}, newer)).status, 201);
    EXPECT_EQ(send(RequestText("GET", kArtifact)).body, newer);
    EXPECT_EQ(SettledCensus(process.Pid(), baseline), baseline);
}

}  // namespace
}  // namespace kzr::reliability
