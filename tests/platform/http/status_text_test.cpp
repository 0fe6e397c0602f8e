// Reason phrases of status codes.
#include <gtest/gtest.h>

#include "platform/http/handler.h"

namespace platform::http {
namespace {

TEST(StatusText, GivesReasonPhrases) {
    EXPECT_EQ(StatusText(200), "OK");
    EXPECT_EQ(StatusText(301), "Moved Permanently");
    EXPECT_EQ(StatusText(416), "Range Not Satisfiable");
    EXPECT_EQ(StatusText(431), "Request Header Fields Too Large");
    // A code without a phrase gives an empty text and not an error, so callers must cope with an
    // empty reason.
    EXPECT_EQ(StatusText(599), "");
}

}  // namespace
}  // namespace platform::http
