// The bundle stream with both of its seams replaced: a record lookup that
// always finds one view and a depot client that prints nothing, so that the
// only bytes the response is asked to take are the archive's closing records.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/bundle_stream.h"
#include "dodozadi/internal/streaming/command_runner.h"
#include "dodozadi/internal/streaming/request_handler.h"
#include "dodozadi/internal/streaming/wait_group.h"
#include "tests/dodozadi/internal/streaming/recording_response_writer.h"
#include "tests/support/dodozadi/log_capture.h"

namespace dodozadi::streaming {
namespace {

// Answers every bundle id with the same single view, so the stream gets past its lookup without a
// database.
class OneViewFound : public db::DataProvider {
public:
    platform::Result<db::model::AssetBundle> GetAssetBundle(const platform::sync::ContextPtr&,
                                                            const std::string&) override {
        return db::model::AssetBundle{.ViewPaths = {"//depot/main/..."}};
    }
    platform::Result<db::model::FileReview> GetFileReview(const platform::sync::ContextPtr&,
                                                          const std::string&) override {
        return platform::Fail("not looked up in these tests");
    }
};

// Run succeeds at once and the writer given to SetStdout is dropped, so no content and no client
// failure can reach the response. The error the test expects must then come from the response
// itself.
class SilentDepotClient : public CommandRunner {
public:
    platform::Status Run() override { return {}; }
    void SetEnv(const std::vector<std::string>&) override {}
    void SetStderr(platform::io::Writer&) override {}
    void SetStdout(platform::io::Writer&) override {}
    // The side work is dropped too and never called.
    void SetSideWork(int, std::function<platform::Status()>) override {}
};

// Puts the default factories back whatever the test does.
class ReplacedSeams {
public:
    // The members below are initialised before this body runs, so they already hold the default
    // factories when the globals are overwritten.
    ReplacedSeams() {
        newDataProvider = [](db::Logger&) { return std::make_unique<OneViewFound>(); };
        newCommandRunner = [](const platform::sync::ContextPtr&, const std::string&, const std::vector<std::string>&) {
            return std::make_unique<SilentDepotClient>();
        };
    }
    ~ReplacedSeams() {
        newDataProvider = savedDataProvider_;
        newCommandRunner = savedCommandRunner_;
    }
    // A copy would put the factories back a second time, when it is destroyed.
    ReplacedSeams(const ReplacedSeams&) = delete;
    ReplacedSeams& operator=(const ReplacedSeams&) = delete;

private:
    DataProviderFactory savedDataProvider_ = newDataProvider;
    CommandRunnerFactory savedCommandRunner_ = newCommandRunner;
};

// Calls the handler's method directly, without a server, and checks what it logs when the response
// refuses the archive's bytes.
TEST(BundleArchiveClose, AnArchiveThatCannotBeClosedIsLoggedWithTheRequest) {
    // Declared first and so destroyed last: the replaced factories stay in place for as long as
    // the handler exists.
    ReplacedSeams seams;
    RealClock timer;
    SyncWaitGroup conns;
    testing::LogCapture log;
    RequestHandler handler{timer, conns, log.CapturingLogger()};

    // No parser fills this request, so path and query are set by hand. Both show up in the
    // expected log entry as "/stream?asset_bundle=b", while the bundle id reaches the method as
    // its own argument.
    platform::http::Request plain;
    plain.Method = "GET";
    plain.RawPath = plain.Path = "/stream";
    plain.RawQuery = "asset_bundle=b";
    plain.HasQuery = true;
    auto request = plain.WithContext(platform::sync::Context::Background());
    testing::RecordingResponseWriter response;
    // Set before the call, with a text of its own that the log entry must end with.
    response.writeError = platform::Error("connection gone");

    handler.streamAssetBundle(response, *request, "b");

    // Compares the whole list, so a second entry for the same failure would fail the test as
    // surely as a missing one.
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"ERROR (/stream?asset_bundle=b): connection gone"});
}

}  // namespace
}  // namespace dodozadi::streaming
