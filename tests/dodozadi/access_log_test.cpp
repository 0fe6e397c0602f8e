// The service's access log: a JSON line per request naming the kind of
// stream, with neither query values nor the login's secrets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dodozadi_service.h"

namespace dodozadi::streaming::testing {
namespace {

using kzr::test::ScopedTempDir;

// Sends one request of each kind to a running service, then compares the log with the cases by
// position, so the order of the cases matters.
TEST(AccessLogTest, ALinePerRequestNamesItsKindAndKeepsSecretsOut) {
    // Declared before the service, so the directory holding the log and the served file is removed
    // only after the service object is gone.
    ScopedTempDir work;
    kzr::test::WriteFile(work.File("data.txt"), "some bytes");
    std::string logPath = work.File("access.log");
    DodozadiService service({"PATH=" + VxStandinDir()}, {"-access-log", logPath});

    struct Case {
        std::string request;
        // Matched as a substring, which leaves the line's other fields free. The first case
        // expects bytes_sent 10, the length of "some bytes".
        std::string expected;  // part of the request's line
    };
    const std::vector<Case> cases = {
        {RawRequest("GET", "/stream?" + EncodeQuery({{"file", work.File("data.txt")}})),
         R"("method":"GET","path":"/stream","status":200,"bytes_sent":10,"bytes_received":0,)"},
        {RawRequest("GET", "/stream?" + EncodeQuery({{"command[]", CommandScript("invocation")}})),
         R"("kind":"command"})"},
        {RawRequest("GET", "/stream?" + EncodeQuery({{"asset_bundle", "0123456789abcdef01234567"}})),
         R"("kind":"bundle"})"},
        {RawRequest("POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                    "user=bob&password=hunter2"),
         R"("method":"POST","path":"/login",)"},
        {RawRequest("GET", "/live"), R"("path":"/live","status":200,)"},
        {RawRequest("GET", "/ready"), R"("kind":"ready"})"},
        {RawRequest("GET", "/nowhere?token=hunter2"), R"("path":"/nowhere","status":404,)"},
    };
    for (const auto& c : cases) service.Send(c.request);

    // Send follows each request with one for "/settle", to know its handler is done.
    std::vector<std::string> lines;
    std::string text = kzr::test::ReadFile(logPath);
    // Takes only lines ended by a newline; text after the last newline is not counted.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (line.find(R"("path":"/settle")") == std::string::npos) lines.push_back(line);
    }
    // Must stop the test on a mismatch: the loops below index lines by case, and lines.back()
    // needs at least one line.
    ASSERT_EQ(lines.size(), cases.size()) << text;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_NE(lines[i].find(cases[i].expected), std::string::npos) << lines[i];
    // In the order of the first six cases. The kind must also be the line's last field: the first
    // line has to end in ,"kind":"file"}.
    const char* kinds[] = {"file", "command", "bundle", "login", "live", "ready"};
    for (size_t i = 0; i < std::size(kinds); ++i)
        EXPECT_TRUE(lines[i].ends_with(std::string(R"(,"kind":")") + kinds[i] + "\"}")) << lines[i];
    // The seventh case, the unknown path answered with 404, has no kind at all.
    EXPECT_TRUE(lines.back().ends_with("}") && lines.back().find("kind") == std::string::npos) << lines.back();
    // Searches the whole log, "/settle" lines included. The word was sent twice, in the login's
    // body and in the query of "/nowhere", so this covers both ways in; the file name below was
    // sent in a query value.
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("data.txt"), std::string::npos);
}

}  // namespace
}  // namespace dodozadi::streaming::testing
