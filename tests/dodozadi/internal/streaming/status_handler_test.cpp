// /live and /ready against the real service, with the MongoDB stand-in and
// the depot client stand-in up, down, failing, missing or hanging.
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dodozadi/internal/streaming/depot_standins.h"
#include "tests/support/mongo_standin.h"

namespace dodozadi::streaming::testing {
namespace {

using db::test::MongoStandin;
using kzr::test::RawResponse;
using kzr::test::ScopedTempDir;

// Starts the service with a chosen MongoDB URI and a chosen directory for the depot client, asks
// for /live or /ready, and checks first the JSON answer and then the log. /live answers 200 even
// when neither dependency can be reached, while /ready answers 503 as soon as one of its two
// checks fails and logs why. The dependencies are fixed when the service starts, so every
// combination needs a service of its own.
const std::string kOk = R"({"status":"ok"})";
const std::string kUnavailable = R"({"status":"unavailable"})";

// Content-Length must equal the body's exact size, so a stray newline after the JSON would fail
// here.
void expectJsonAnswer(const RawResponse& response, int status, const std::string& body) {
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, body);
    EXPECT_EQ(response.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
}

TEST(StatusTest, LiveAnswersOkWithEverythingDown) {
    ScopedTempDir emptyDir;
    auto service = StartWithDepotClientIn(emptyDir.Path(), {"KZR_DB_URI=" + db::test::UnreachableMongoUri()});

    expectJsonAnswer(service->Get("/live?verbose=1"), 200, kOk);

    // The request carried ?verbose=1, but the entry names the path alone.
    EXPECT_EQ(service->Entries().back(), "Status check /live");
    // No errors at all, although both dependencies are down: /live does not report on them.
    EXPECT_EQ(service->Errors(), std::vector<std::string>{});
}

TEST(StatusTest, ReadyAnswersOkWhenBothAnswerAndLogsThePathAlone) {
    MongoStandin mongo("");
    auto service = StartWithDepotClientIn(VxStandinDir(), {"KZR_DB_URI=" + mongo.Uri(), "KZR_DB_NAME=kzr"});
    // Entries from startup are counted first, so that the slice below holds only what this request
    // logged.
    size_t before = service->Entries().size();

    expectJsonAnswer(service->Get("/ready?probe=1"), 200, kOk);

    std::vector<std::string> entries = service->Entries();
    EXPECT_EQ(std::vector<std::string>(entries.begin() + before, entries.end()),
              std::vector<std::string>{"Status check /ready"});
}

// In the hanging row the depot client's entries come before the MongoDB error, even though that
// error is what ended the client.
TEST(StatusTest, ReadyAnswersUnavailableAndLogsEachFailureInTheOrderItCame) {
    struct Case {
        std::string name;
        bool mongoUp;
        std::string depotScript;  // "" runs the stand-in; "missing" leaves PATH without a depot client
        std::vector<std::string> depotEnv;
        // A failing depot client logs two errors, the "vx info failed:" line with its output below
        // it, then the reason it ended.
        std::vector<std::string> errors;         // after "ERROR (/ready): "; "<mongo>" is the MongoDB error
        // Without a value the output is not checked, because a cancelled client may have been
        // stopped at any point. An empty string is still checked: the heading must then be
        // followed by an empty line.
        std::optional<std::string> depotOutput;  // what follows "vx info failed:\n" in the log; none: any
    };
    const std::string standinInfo = "User name: \nClient name: standin\nServer address: \nServer version: standin/1\n";
    const std::vector<Case> cases = {
        {"the depot client fails", true, "", {"VX_STANDIN_EXIT=3"}, {"vx info failed:", "exit status 3"}, standinInfo},
        {"the depot client is missing",
         true,
         "missing",
         {},
         {"vx info failed:", "exec: \"vx\": executable file not found in $PATH"},
         ""},
        // The depot client never ends by itself: the answer comes once the
        // MongoDB check fails and cancels it, with whatever it printed by then.
        {"the depot client hangs while MongoDB is unreachable",
         false,
         "",
         {"VX_STANDIN_HANG=1"},
         {"vx info failed:", "<mongo>"},
         std::nullopt},
        {"the depot client writes to both streams and fails",
         true,
         "echo out; echo err >&2; exit 2",
         {},
         {"vx info failed:", "exit status 2"},
         "out\nerr\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MongoStandin mongo("");
        ScopedTempDir depot;
        // "missing" writes nothing, so the temporary directory stays empty and the lookup of vx
        // fails in it.
        if (c.depotScript != "" && c.depotScript != "missing") WriteDepotClientScript(depot, c.depotScript);
        std::vector<std::string> env = c.depotEnv;
        env.push_back("KZR_DB_URI=" + (c.mongoUp ? mongo.Uri() : db::test::UnreachableMongoUri()));
        auto service = StartWithDepotClientIn(c.depotScript.empty() ? VxStandinDir() : depot.Path(), env);

        expectJsonAnswer(service->Get("/ready"), 503, kUnavailable);

        std::vector<std::string> errors = service->Errors();
        // This must stop the row on a mismatch, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(errors.size(), c.errors.size()) << service->Process().Stdout();
        for (size_t i = 0; i < errors.size(); ++i) {
            if (c.errors[i] == "<mongo>") {
                EXPECT_TRUE(errors[i].starts_with("ERROR (/ready): ")) << errors[i];
                // The wording of the MongoDB error is left open, so the row only makes sure that
                // it carries the request's path and does not come from the depot client.
                EXPECT_EQ(errors[i].find("vx info failed"), std::string::npos) << errors[i];
            } else {
                EXPECT_EQ(errors[i], "ERROR (/ready): " + c.errors[i]);
            }
        }
        if (c.depotOutput) {
            std::string log = service->Process().Stdout();
            // The output keeps its own final newline and the log adds one more, so "out\nerr\n" is
            // followed by an empty line.
            EXPECT_NE(log.find("ERROR (/ready): vx info failed:\n" + *c.depotOutput + "\n"), std::string::npos) << log;
        }

        // Every probe has left the request counter, so a graceful stop exits.
        service->Process().Signal(SIGQUIT);
        EXPECT_EQ(service->Process().Wait().code, 0);
    }
}

// The number of errors is left open, since the depot client's check may add its own before the
// end; only the last must be MongoDB's.
TEST(StatusTest, ReadyAnswersUnavailableWhenMongoDbIsDown) {
    auto service = StartWithDepotClientIn(VxStandinDir(), {"KZR_DB_URI=" + db::test::UnreachableMongoUri()});

    expectJsonAnswer(service->Get("/ready"), 503, kUnavailable);

    std::vector<std::string> errors = service->Errors();
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // logged.
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors.back().starts_with("ERROR (/ready): ")) << errors.back();
    EXPECT_EQ(errors.back().find("vx info failed"), std::string::npos) << errors.back();
}

}  // namespace
}  // namespace dodozadi::streaming::testing
