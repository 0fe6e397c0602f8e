// Values taken from a request reach the logs with their control characters
// escaped, so a request cannot end a log entry early or forge another one
// with a date, level or prefix of its choosing.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/jarvault/jarvault_server.h"
#include "tests/support/dodozadi_service.h"
#include "tests/support/test_util.h"

namespace kzr::reliability {
namespace {

using dodozadi::streaming::testing::DodozadiService;
using dodozadi::streaming::testing::EncodeQuery;

struct Forgery {
    std::string name;
    std::string value;    // as decoded from the request
    std::string escaped;  // how the log must show it
};

const std::vector<Forgery> kForgeries = {
    {"jarvault line", "\n2026/01/01 00:00:00 [INFO] DELETE /x", "\\n2026/01/01 00:00:00 [INFO] DELETE /x"},
    {"dodozadi line", "\r\n4711 (5000): 2026/01/01 00:00:00 Bye!", "\\r\\n4711 (5000): 2026/01/01 00:00:00 Bye!"},
    {"terminal rewrite", "\x1b[2K\r2026/01/01 00:00:00 [ERROR] x\x7f", "\\x1b[2K\\r2026/01/01 00:00:00 [ERROR] x\\x7f"},
    {"other controls", std::string("a\tb\x01", 4) + std::string(1, '\0') + "c", "a\\tb\\x01\\x00c"},
};

// Every line of the log, split at LF only.
std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string PercentEncoded(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// No line starts with a forged stamp or prefix, the log holds no raw CR or
// escape character, and the value shows escaped where it was logged.
void ExpectNoForgedEntry(const std::string& log, const std::string& escaped, const std::string& what) {
    for (const std::string& line : Lines(log)) {
        EXPECT_FALSE(line.starts_with("2026/01/01") || line.starts_with("4711 (5000)")) << what << ": " << line;
    }
    EXPECT_EQ(log.find_first_of("\r\x1b"), std::string::npos) << what;
    EXPECT_NE(log.find(escaped), std::string::npos) << what << " not shown escaped in:\n" << log;
}

TEST(ForgedLogEntries, JarvaultPathsStayInTheirEntry) {
    for (const Forgery& forgery : kForgeries) {
        if (forgery.value.find('\0') != std::string::npos) continue;  // no NUL in a path
        // An expression that takes any byte, line breaks included.
        jarvault::test::JarvaultServer server({"-checksums=false", "-regex=(?s)^[^/]+/projects/.+$"});
        // Logged at INFO, at DEBUG while stored, and at ERROR when the path
        // expression refuses it.
        const std::string accepted = jarvault::test::kRepo + "/a" + PercentEncoded(forgery.value) + ".jar";
        EXPECT_EQ(server.Send("PUT", accepted, {}, "x").status, 201) << forgery.name;
        EXPECT_EQ(server.Send("GET", accepted).body, "x") << forgery.name;
        EXPECT_EQ(server.Send("DELETE", "/refused/" + PercentEncoded(forgery.value)).status, 400) << forgery.name;
        const std::string log = server.Log();
        ExpectNoForgedEntry(log, forgery.escaped, forgery.name);
        EXPECT_NE(log.find("[ERROR] Path is not a valid refused/" + forgery.escaped + "\n"), std::string::npos)
            << forgery.name;
    }
}

TEST(ForgedLogEntries, DodozadiFileNamesAndCommandWordsStayInTheirEntry) {
    DodozadiService service;
    for (const Forgery& forgery : kForgeries) {
        const std::string missingFile = "/nonexistent/f" + forgery.value;
        EXPECT_EQ(service.Get("/stream?" + EncodeQuery({{"file", missingFile}})).status, 404) << forgery.name;
        service.Get("/stream?" + EncodeQuery({{"command[]", "/nonexistent/program" + forgery.value}}));
    }
    const std::string log = service.Process().Stdout();
    for (const Forgery& forgery : kForgeries) {
        ExpectNoForgedEntry(log, "/nonexistent/f" + forgery.escaped, forgery.name + " in file");
        ExpectNoForgedEntry(log, "/nonexistent/program" + forgery.escaped, forgery.name + " in command[]");
    }
}

}  // namespace
}  // namespace kzr::reliability
