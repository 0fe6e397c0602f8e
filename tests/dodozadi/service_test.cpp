// The service process: command line, start-up log, routing of unknown paths
// and listening failures.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dodozadi_service.h"

namespace dodozadi::streaming::testing {
namespace {

using kzr::test::ChildProcess;
using kzr::test::RawConnection;
using kzr::test::RawResponse;

// The service binary comes from the build directory, so these tests need it built before they can
// start anything.
const std::string kProgram = std::string(KZR_BINARY_DIR) + "/dodozadi";

// Takes the list by value and puts the binary's path in front, so callers write just the flags and
// their own lists stay unchanged.
std::vector<std::string> program(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kProgram);
    return arguments;
}

// Every row must end by itself, because Wait is called with no signal sent first.
TEST(ServiceTest, CommandLineOutcomes) {
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string out;  // whole standard output
        std::string err;  // part of standard error
    };
    // Asking for the version wins over the other flags: the second row names a host that cannot
    // resolve and still exits with 0. Help also exits with 0 but writes to standard error, while a
    // flag that cannot be parsed exits with 2 and prints the usage. The rows look for different
    // pieces of that usage text.
    const std::vector<Case> cases = {
        {{"-v"}, 0, "0.0.9\n", ""},
        {{"--v", "-port=1", "-host=nowhere.invalid"}, 0, "0.0.9\n", ""},
        {{"-port", "1", "-v=true"}, 0, "0.0.9\n", ""},
        {{"-h"}, 0, "", "A port for listening"},
        {{"-port=abc"}, 2, "", "A host to listen on"},
        {{"-port"}, 2, "", "Print out version only"},
        {{"-nosuch"}, 2, "", "Usage"},
        {{"-v=maybe"}, 2, "", "Usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ChildProcess process(program(c.arguments));
        EXPECT_EQ(process.Wait().code, c.code);
        EXPECT_EQ(process.Stdout(), c.out);
        // An empty c.err is found at position 0, so the version rows accept whatever standard
        // error holds.
        EXPECT_NE(process.Stderr().find(c.err), std::string::npos) << process.Stderr();
    }
}

TEST(ServiceTest, StartsWithTheBannerAndStampedEntries) {
    DodozadiService service;
    std::string out = service.Process().Stdout();
    EXPECT_TRUE(out.starts_with("Dodozadi v.0.0.9")) << out;
    // The stamp is the process id, the port in parentheses, then date and time. For process 41 on
    // port 8080 the entry starts with "41 (8080): ". The search is not anchored because the banner
    // comes first in the same output.
    std::regex listening(std::to_string(service.Process().Pid()) + " \\(" + std::to_string(service.Port()) +
                         R"(\): \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Listening at 127\.0\.0\.1:)" +
                         std::to_string(service.Port()) + "\n");
    EXPECT_TRUE(std::regex_search(out, listening)) << out;

    // Only exact paths are routed.
    for (const char* path : {"/", "/streams", "/stream/x"}) {
        RawResponse response = service.Get(path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.body, "404 page not found\n") << path;
    }
}

TEST(ServiceTest, ListensOnLocalhostByDefault) {
    // Only the port is passed, so the host in the entry below is the program's own default.
    auto started = kzr::test::StartOnFreePort(
        [](int port) { return std::make_unique<ChildProcess>(program({"-port=" + std::to_string(port)})); });
    ASSERT_TRUE(started.process->WaitForOutput("Listening at localhost:" + std::to_string(started.port),
                                               ChildProcess::Stream::Stdout));
    RawConnection connection(started.port);
    ASSERT_TRUE(connection.Send(RawRequest("GET", "/nothing")));
    EXPECT_EQ(connection.ReadResponse().status, 404);
}

TEST(ServiceTest, FailingToListenLogsTheErrorAndExitsWith1) {
    int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 here, which lets the kernel pick a free one at bind. The socket then keeps
    // that port taken for the whole test, and getsockname reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
    std::string port = std::to_string(ntohs(address.sin_port));

    struct Case {
        std::string host;
        std::string error;  // start of the error text
    };
    // A bare IPv6 literal is joined to the port without brackets and so
    // cannot be listened on.
    for (const Case& c : {Case{"127.0.0.1", "ERROR: listen tcp 127.0.0.1:" + port + ": bind: address already in use"},
                          Case{"::1", "ERROR: "}}) {
        SCOPED_TRACE(c.host);
        // Both rows use the held port. For ::1 just the "ERROR: " prefix is compared, so the rest
        // of the message is left open.
        ChildProcess process(program({"-port=" + port, "-host=" + c.host}));
        EXPECT_EQ(process.Wait().code, 1);
        std::smatch match;
        std::vector<std::string> entries;
        // The group captures the text after the stamp. A full match is required, so unstamped
        // lines such as the banner are dropped.
        std::regex stamped(R"(\d+ \()" + port + R"(\): \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");
        std::istringstream lines(process.Stdout());
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, match, stamped)) entries.push_back(match[1]);
        }
        // The "Listening at" entry is logged before the attempt fails, so a failed start leaves
        // exactly two entries: the announcement, then the error.
        ASSERT_EQ(entries.size(), 2u) << process.Stdout();
        EXPECT_EQ(entries[0], "Listening at " + c.host + ":" + port);
        EXPECT_TRUE(entries[1].starts_with(c.error)) << entries[1];
    }
    ::close(held);
}

TEST(ServiceTest, ABracketedIPv6HostListens) {
    if (!kzr::test::HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";

    auto started = kzr::test::StartOnFreePort([](int port) {
        return std::make_unique<ChildProcess>(program({"-port=" + std::to_string(port), "-host=[::1]"}));
    });
    ASSERT_TRUE(started.process->WaitForOutput("Listening at [::1]:" + std::to_string(started.port),
                                               ChildProcess::Stream::Stdout));
    // The process listens on the port; a client reaches it there.
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    loopback.sin6_port = htons(static_cast<uint16_t>(started.port));
    int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A completed connect is proof enough, as the kernel accepts it only when a socket listens on
    // that IPv6 address and port. No request is sent.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
    ::close(client);
}

}  // namespace
}  // namespace dodozadi::streaming::testing
