// The MongoDB client against the stand-in: ping, failures that are not
// "no document", and calls that give up when their context ends.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/db/client.h"
#include "dodozadi/internal/streaming/db/data_provider.h"
#include "tests/dodozadi/internal/streaming/db/recording_logger.h"
#include "tests/support/mongo_standin.h"

namespace dodozadi::streaming::db::test {
namespace {

using namespace std::chrono_literals;
using platform::ErrorKind;
using platform::sync::Context;

const char* kSeed = "asset_bundles\t{\"uuid\": \"b1\", \"view_paths\": [\"//a/...\"]}\n";

// One value sets both timeouts, and the zero default leaves them to the connection string or the
// service's own default. A failure is recorded with EXPECT because gtest's fatal assertions need a
// function returning void.
std::unique_ptr<Client> Connect(const std::string& uri, std::chrono::nanoseconds timeouts = {}) {
    auto client =
        NewClient({.Uri = uri, .DbName = "bundles", .ConnectionTimeout = timeouts, .ServerSelectionTimeout = timeouts});
    EXPECT_TRUE(client) << client.error().text;
    return client ? std::move(*client) : nullptr;
}

// The decoder accepts any document, so the returned status speaks only of the query and never of
// the record's content.
platform::Status FindBundle(Client& client, const platform::sync::ContextPtr& ctx) {
    return client.FindOne(ctx, "asset_bundles", "uuid", "b1", [](const BsonDocument&) { return platform::Status{}; });
}

// Making a client succeeds without a server; the failure shows only when Ping needs one. Closing a
// client that never reached its server still succeeds.
TEST(ClientTest, PingAnswersWhenTheServerIsUpAndFailsWhenItIsDown) {
    MongoStandin standin(kSeed);
    ASSERT_TRUE(standin.Ready());
    auto up = Connect(standin.Uri());
    EXPECT_TRUE(up->Ping(Context::Background(), std::nullopt));
    EXPECT_TRUE(up->Ping(Context::Background(), ReadMode::SecondaryPreferred));
    EXPECT_TRUE(up->Close(Context::Background()));

    auto down = Connect(UnreachableMongoUri(), 200ms);
    auto pinged = down->Ping(Context::Background(), std::nullopt);
    ASSERT_FALSE(pinged);
    EXPECT_EQ(pinged.error().kind, ErrorKind::Other);
    EXPECT_TRUE(down->Close(Context::Background()));
}

// The kind matters because a lookup must not report a record as missing when the server could not
// be asked.
TEST(ClientTest, UnreachableServerGivesAnErrorThatIsNotNoDocument) {
    auto client = Connect(UnreachableMongoUri(), 200ms);
    auto found = FindBundle(*client, Context::Background());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, ErrorKind::Other);
    EXPECT_NE(found.error().text.find("No suitable servers found"), std::string::npos) << found.error().text;
}

// Here the server is reached but breaks off its reply, which must not pass for an empty result
// either.
TEST(ClientTest, ConnectionClosedInsideTheReplyIsAnErrorThatIsNotNoDocument) {
    MongoStandin standin(kSeed, {"--close-mid-reply"});
    ASSERT_TRUE(standin.Ready());
    auto client = Connect(standin.Uri());
    auto found = FindBundle(*client, Context::Background());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, ErrorKind::Other);
    EXPECT_FALSE(client->Ping(Context::Background(), std::nullopt));
}

TEST(ClientTest, CallsAfterCloseFail) {
    // Nothing has to listen at this address, since the client is closed before any command needs a
    // server.
    auto client = Connect("mongodb://127.0.0.1:1");
    EXPECT_TRUE(client->Close(Context::Background()));
    // A second Close is an error with a text of its own, and is not silently accepted.
    EXPECT_EQ(client->Close(Context::Background()).error().text, "client is disconnected");
    EXPECT_FALSE(FindBundle(*client, Context::Background()));
    EXPECT_FALSE(client->Ping(Context::Background(), std::nullopt));
}

// The stand-in holds the reply back far longer than the cancel takes, so a
// call that waited for the driver would see the reply, not the cancel.
class SlowServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin_.Ready()); }
    // Cancels ctx once the stand-in has received command.
    std::jthread CancelOnArrival(const std::string& command, const platform::sync::CancelFunc& cancel) {
        return std::jthread([this, command, cancel] {
            EXPECT_TRUE(standin_.WaitForLog("\"" + command + "\""));
            cancel();
        });
    }

    MongoStandin standin_{kSeed, {"--delay-ms", "2000", "--log"}};
};

TEST_F(SlowServerTest, LookupReturnsTheContextErrorAndItsClientEndsInTheBackground) {
    // The provider gets no client factory here, so it makes a real client, whose address comes
    // from the environment.
    setenv("KZR_DB_URI", standin_.Uri().c_str(), 1);
    RecordingLogger logger;
    auto provider = NewDataProvider(logger);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto canceller = CancelOnArrival("find", cancel);

    auto bundle = provider->GetAssetBundle(ctx, "b1");
    // Cleared before the first assertion that can leave the test, so a failure does not leak the
    // setting into later tests.
    unsetenv("KZR_DB_URI");
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(bundle.error().text, ctx->Err()->text);
    // The disconnect is left to the client's worker and is no failure.
    EXPECT_TRUE(logger.entries.empty());
    WaitForBackgroundClients();
}

TEST_F(SlowServerTest, PingReturnsTheContextError) {
    auto client = Connect(standin_.Uri());
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto canceller = CancelOnArrival("ping", cancel);
    auto pinged = client->Ping(ctx, std::nullopt);
    ASSERT_FALSE(pinged);
    EXPECT_EQ(pinged.error().kind, ErrorKind::Cancelled);
    // Close succeeds although its context is already cancelled.
    EXPECT_TRUE(client->Close(ctx));
    WaitForBackgroundClients();
}

TEST_F(SlowServerTest, ContextEndedBeforehandGivesItsErrorWithoutAsking) {
    auto client = Connect(standin_.Uri());
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 1ns);
    // Returns once the deadline of 1 ns has passed, so both calls below start with a context that
    // has surely ended.
    ctx->Wait();
    auto found = FindBundle(*client, ctx);
    ASSERT_FALSE(found);
    // The kind tells an expired deadline from a cancel, which the other tests of this fixture
    // expect.
    EXPECT_EQ(found.error().kind, ErrorKind::DeadlineExceeded);
    EXPECT_EQ(client->Ping(ctx, std::nullopt).error().kind, ErrorKind::DeadlineExceeded);
}

}  // namespace
}  // namespace dodozadi::streaming::db::test
