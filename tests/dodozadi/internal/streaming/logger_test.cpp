// The log's error entries, as handlers and the database layer write them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/db/logger.h"
#include "dodozadi/internal/streaming/logger.h"
#include "platform/http/request.h"
#include "tests/support/dodozadi/log_capture.h"

namespace dodozadi::streaming {
namespace {

// The request's path and query are joined with "?" and put in parentheses before the message. With
// a null request the parentheses are left out entirely.
TEST(LoggerTest, ErrorEntriesNameTheRequestWhenThereIsOneAndTheDatabaseNamesNone) {
    testing::LogCapture log;
    platform::http::Request request;
    request.RawPath = "/stream";
    request.RawQuery = "file=a";
    request.HasQuery = true;

    log.CapturingLogger().Error(platform::Error("failed"), &request);
    log.CapturingLogger().Error(platform::Error("failed"), nullptr);
    // The same logger, seen through the interface the database layer uses. Its Error takes no
    // request, so the entry has the same form as with a null one.
    db::Logger& database = log.CapturingLogger();
    database.Error(platform::Error("connection reset while disconnecting"));

    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"ERROR (/stream?file=a): failed", "ERROR: failed",
                                                       "ERROR: connection reset while disconnecting"}));
}

}  // namespace
}  // namespace dodozadi::streaming
