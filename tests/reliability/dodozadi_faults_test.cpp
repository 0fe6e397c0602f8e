// Faults around dodozadi's streams: clients leaving at random points, children
// that hang, die or cannot start, a grandchild holding the output pipe, and a
// MongoDB that is absent, slow or cuts its replies. After each the service
// still serves and holds no more descriptors, threads or children than before,
// and its temporary folder is empty.
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reliability/disconnecting_client.h"
#include "tests/reliability/process_census.h"
#include "tests/support/dodozadi_service.h"
#include "tests/support/mongo_standin.h"
#include "tests/support/test_util.h"

namespace kzr::reliability {
namespace {

using dodozadi::streaming::db::test::MongoStandin;
using dodozadi::streaming::db::test::UnreachableMongoUri;
using dodozadi::streaming::testing::CommandScript;
using dodozadi::streaming::testing::DodozadiService;
using dodozadi::streaming::testing::EncodeQuery;
using dodozadi::streaming::testing::Fields;
using dodozadi::streaming::testing::RawRequest;

const char* kSeed = "asset_bundles\t{\"uuid\": \"all\"}\n";

// Whether the process has a descriptor of path open.
bool holdsFile(pid_t pid, const std::string& path) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
    return false;
}

// A request whose connection closes after the answer, so reading to the end
// of the stream reads the whole answer.
std::string closingRequest(const std::string& target) { return RawRequest("GET", target, "Connection: close\r\n"); }

std::string commandQuery(const std::vector<std::string>& argv) {
    Fields fields;
    for (const auto& argument : argv) fields.emplace_back("command[]", argument);
    return "/stream?" + EncodeQuery(fields);
}

class DodozadiFaults : public ::testing::Test {
protected:
    DodozadiFaults() {
        std::filesystem::create_directories(dir.File("tmp"));
        std::string content;
        for (int i = 0; content.size() < (1 << 20); ++i) content += "depot line " + std::to_string(i) + "\n";
        for (const char* name : {"depot/a.txt", "depot/sub/b.txt"}) {
            std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
            test::WriteFile(dir.File(name), content);
        }
        bigFile = dir.File("depot/a.txt");
    }

    // The service with the stand-ins on its PATH and in its settings.
    std::unique_ptr<DodozadiService> Start(const std::string& dbUri, std::vector<std::string> extraEnv = {}) {
        std::vector<std::string> env = {
            "PATH=" + std::string(KZR_BINARY_DIR) + "/tests/support/vx/bin:" + std::getenv("PATH"),
            "KZR_DB_URI=" + dbUri, "KZR_DB_NAME=kzr", "VX_STANDIN_ROOT=" + dir.File("depot"),
            "TMPDIR=" + dir.File("tmp")};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return std::make_unique<DodozadiService>(env);
    }

    // A census once every kind of stream has run once, so threads and
    // descriptors made on first use are part of it, and once the descriptor
    // the service keeps for a moment after streaming a file has closed.
    Census WarmBaseline(DodozadiService& service) {
        for (const std::string& target :
             {fileTarget(), commandQuery({"/bin/echo", "warm"}), std::string("/stream?asset_bundle=all"),
              std::string("/login?user=u"), std::string("/live"), std::string("/ready")})
            service.Get(target);
        EXPECT_TRUE(Eventually([&] { return !holdsFile(service.Process().Pid(), bigFile); }));
        return StableCensus(service.Process().Pid());
    }

    // The service answers a normal request and is back to the baseline.
    void ExpectServingAndClean(DodozadiService& service, const Census& baseline) {
        test::RawResponse response = service.Get(fileTarget());
        EXPECT_EQ(response.status, 200) << response.statusLine;
        EXPECT_EQ(response.body.size(), std::filesystem::file_size(bigFile));
        EXPECT_EQ(SettledCensus(service.Process().Pid(), baseline), baseline);
        EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp")));
    }

    std::string fileTarget() const { return "/stream?" + EncodeQuery({{"file", bigFile}}); }

    test::ScopedTempDir dir;
    std::string bigFile;
};

// How many clients leave at random points (the soak run sets more).
constexpr int kDisconnectingClients = 100;

int disconnectingClients() {
    const char* configured = std::getenv("KZR_RELIABILITY_CLIENTS");
    return configured ? std::atoi(configured) : kDisconnectingClients;
}

TEST_F(DodozadiFaults, ClientsLeavingAtRandomPointsOfEveryStream) {
    MongoStandin mongo{kSeed};
    auto service = Start(mongo.Uri());
    Census baseline = WarmBaseline(*service);
    const std::vector<std::string> requests = {
        closingRequest(fileTarget()),
        closingRequest(commandQuery({"/bin/cat", bigFile})),
        closingRequest("/stream?asset_bundle=all&filename=all.zip"),
        closingRequest("/login?user=someone"),
    };
    RunDisconnectingClients(service->Port(), requests, disconnectingClients(), 2 << 20);
    ExpectServingAndClean(*service, baseline);
}

TEST_F(DodozadiFaults, ChildThatHoldsARequestThenFinishes) {
    MongoStandin mongo{kSeed};
    auto service = Start(mongo.Uri());
    Census baseline = WarmBaseline(*service);
    std::string release = dir.File("release");
    test::RawConnection held(service->Port());
    ASSERT_TRUE(held.Send(closingRequest(commandQuery({CommandScript("hold"), release}))));
    std::string received;
    while (received.find("started") == std::string::npos) {
        std::string more = held.ReadSome();
        ASSERT_FALSE(more.empty());
        received += more;
    }
    // Other requests are served while the child holds its request.
    EXPECT_EQ(service->Get("/live").status, 200);
    EXPECT_EQ(TakeCensus(service->Process().Pid()).children, baseline.children + 1);
    test::WriteFile(release, "");
    received += held.ReadAll();
    EXPECT_NE(received.find("released"), std::string::npos);
    ExpectServingAndClean(*service, baseline);
}

TEST_F(DodozadiFaults, ChildrenThatDieFailToStartOrLeaveAGrandchildHoldingThePipe) {
    MongoStandin mongo{kSeed};
    test::ScopedTempDir noDepotClient;
    auto service = Start(mongo.Uri());
    Census baseline = WarmBaseline(*service);

    test::RawResponse killed = service->Get(commandQuery({"/bin/sh", "-c", "echo partial; kill -9 $$"}));
    EXPECT_NE(killed.status, 0) << killed.error;
    EXPECT_EQ(killed.error, "");
    test::RawResponse missing = service->Get(commandQuery({dir.File("no-such-program")}));
    EXPECT_EQ(missing.error, "");
    EXPECT_GE(missing.status, 400);

    // The grandchild keeps standard output open after its parent has exited;
    // the answer ends once it lets go.
    std::string release = dir.File("release-grandchild");
    test::RawConnection held(service->Port());
    ASSERT_TRUE(held.Send(closingRequest(
        commandQuery({"/bin/sh", "-c", "echo parent; " + CommandScript("hold") + " " + release + " &"}))));
    std::string received;
    while (received.find("started") == std::string::npos) {
        std::string more = held.ReadSome();
        ASSERT_FALSE(more.empty()) << received;
        received += more;
    }
    test::WriteFile(release, "");
    received += held.ReadAll();
    EXPECT_NE(received.find("released"), std::string::npos) << received;
    ExpectServingAndClean(*service, baseline);
}

TEST_F(DodozadiFaults, DepotClientThatFailsToStart) {
    MongoStandin mongo{kSeed};
    test::ScopedTempDir emptyPath;
    auto service = Start(mongo.Uri(), {"PATH=" + emptyPath.Path()});
    // A bundle is answered with the archive of what was printed, here none;
    // login without output is 404; readiness fails.
    const std::vector<std::pair<std::string, int>> answers = {
        {"/stream?asset_bundle=all", 200}, {"/login?user=u", 404}, {"/ready", 503}};
    auto failing = [&] {
        for (const auto& [target, status] : answers) {
            SCOPED_TRACE(target);
            test::RawResponse response = service->Get(target);
            EXPECT_EQ(response.error, "");
            EXPECT_EQ(response.status, status) << response.statusLine;
        }
        EXPECT_TRUE(service->WaitForLog("internal server error - "));
    };
    failing();
    Census baseline = StableCensus(service->Process().Pid());
    failing();
    ExpectServingAndClean(*service, baseline);
}

// MongoDB absent, slow, or cutting its replies: bundle lookups and readiness
// fail or succeed cleanly, and nothing is left behind. A failed lookup is
// logged and answered with the stream's headers and no body.
TEST_F(DodozadiFaults, MongoAbsentSlowOrClosingMidReply) {
    struct MongoFault {
        std::string name;
        std::vector<std::string> flags;  // of the stand-in; none runs when absent
        bool bundleServed;
    };
    const std::vector<MongoFault> faults = {
        {"absent", {}, false},
        {"slow", {"--delay-ms", "300"}, true},
        {"closing mid-reply", {"--close-mid-reply"}, false},
    };
    for (const MongoFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::unique_ptr<MongoStandin> mongo;
        std::string uri = UnreachableMongoUri();
        if (fault.name != "absent") {
            mongo = std::make_unique<MongoStandin>(kSeed, fault.flags);
            uri = mongo->Uri();
        }
        auto service = Start(uri + "/?serverSelectionTimeoutMS=1000&connectTimeoutMS=1000&socketTimeoutMS=2000");
        auto lookups = [&] {
            test::RawResponse bundle = service->Get("/stream?asset_bundle=all");
            EXPECT_EQ(bundle.error, "");
            EXPECT_EQ(bundle.status, 200) << bundle.statusLine;
            EXPECT_EQ(bundle.body.empty(), !fault.bundleServed);
            test::RawResponse ready = service->Get("/ready");
            EXPECT_EQ(ready.error, "");
            EXPECT_EQ(ready.status, fault.bundleServed ? 200 : 503) << ready.statusLine;
        };
        lookups();
        if (!fault.bundleServed) {
            EXPECT_TRUE(service->WaitForLog("internal server error - "));
        }
        Census baseline = StableCensus(service->Process().Pid());
        lookups();
        ExpectServingAndClean(*service, baseline);
    }
}

// SIGQUIT while requests stream: each of them completes whole, then the
// process exits 0.
TEST_F(DodozadiFaults, GracefulStopUnderLoad) {
    MongoStandin mongo{kSeed};
    auto service = Start(mongo.Uri());
    std::string release = dir.File("release-all");
    constexpr int kInFlight = 8;
    std::vector<std::unique_ptr<test::RawConnection>> connections;
    for (int i = 0; i < kInFlight; ++i) {
        connections.push_back(std::make_unique<test::RawConnection>(service->Port()));
        ASSERT_TRUE(connections.back()->Send(closingRequest(commandQuery({CommandScript("hold"), release}))));
    }
    // Every child has started (the answer's first bytes are out).
    for (auto& connection : connections) ASSERT_NE(connection->ReadSome(), "");
    service->Process().Signal(SIGQUIT);
    test::WriteFile(release, "");
    for (auto& connection : connections) EXPECT_NE(connection->ReadAll().find("released"), std::string::npos);
    auto status = service->Process().Wait();
    EXPECT_TRUE(status.exited());
    EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace kzr::reliability
