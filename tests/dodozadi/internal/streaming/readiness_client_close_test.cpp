// /ready's MongoDB check with its client replaced by one that answers the ping
// and then fails to disconnect: the failure is logged with the request and
// does not make the server unready.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/status_handler.h"
#include "tests/support/dodozadi/log_capture.h"

namespace dodozadi::streaming {
namespace {

class PingsButCannotClose : public db::Client {
public:
    platform::Status Close(const platform::sync::ContextPtr&) override {
        return platform::Fail("connection reset while disconnecting");
    }
    platform::Status FindOne(const platform::sync::ContextPtr&, std::string_view, std::string_view, std::string_view,
                             const db::DocumentDecoder&) override {
        return platform::Fail("not looked up in these tests");
    }
    platform::Status Ping(const platform::sync::ContextPtr&, std::optional<db::ReadMode>) override { return {}; }
};

TEST(ReadinessClientClose, AFailedDisconnectIsLoggedWithTheRequestAndTheCheckPasses) {
    MongoClientFactory saved = newReadinessClient;
    newReadinessClient = [](const db::ClientOpts&) -> platform::Result<std::unique_ptr<db::Client>> {
        return std::make_unique<PingsButCannotClose>();
    };
    SyncWaitGroup conns;
    testing::LogCapture log;
    StatusHandler handler{conns, log.CapturingLogger()};
    platform::http::Request plain;
    plain.Method = "GET";
    plain.RawPath = plain.Path = "/ready";
    auto request = plain.WithContext(platform::sync::Context::Background());

    platform::Status checked = handler.mongoUp(*request);
    newReadinessClient = saved;

    EXPECT_TRUE(checked.has_value());
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"ERROR (/ready): connection reset while disconnecting"});
}

}  // namespace
}  // namespace dodozadi::streaming
