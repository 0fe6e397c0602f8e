// /login against the real service with the depot client stand-in: refusals,
// how the depot client is started, and what reaches the caller.
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dodozadi/internal/streaming/depot_standins.h"

namespace dodozadi::streaming::testing {
namespace {

using kzr::test::RawResponse;
using kzr::test::ScopedTempDir;

// Covers a missing user, an empty user, and forms that cannot be parsed. A bad escape or semicolon
// refuses the request even though user=bob is present and well formed.
TEST(LoginTest, RefusesAFormWithoutAUsableUserAndReleasesEveryRequest) {
    struct Case {
        std::string request;
        std::string uri;
        std::string error;  // after "ERROR (<uri>): "
    };
    const std::vector<Case> cases = {
        {RawRequest("GET", "/login"), "/login", "No user param given"},
        {RawRequest("GET", "/login?user="), "/login?user=", "No user param given"},
        {RawRequest("POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n", "other=bob"), "/login",
         "No user param given"},
        {RawRequest("GET", "/login?user=bob&x=%zz"), "/login?user=bob&x=%zz", "invalid URL escape \"%zz\""},
        {RawRequest("GET", "/login?user=bob;x=1"), "/login?user=bob;x=1", "invalid semicolon separator in query"},
        {RawRequest("POST", "/login", "Content-Type: text/\r\n", "user=bob"), "/login",
         "mime: expected token after slash"},
    };
    ScopedTempDir work;
    auto service = StartWithDepotClientIn(VxStandinDir(), {"VX_STANDIN_RECORD=" + work.File("ran")});
    for (const auto& c : cases) {
        // The service is shared by all cases and its log keeps growing, so each case compares only
        // the entries added after this point.
        size_t before = service->Entries().size();

        RawResponse response = service->Send(c.request);

        EXPECT_EQ(response.status, 400) << c.uri;
        EXPECT_EQ(response.body, "Bad request\n");
        std::vector<std::string> entries = service->Entries();
        // Exactly two new entries are expected, which also rules out a second error line for one
        // refusal. The caller sees only "Bad request", while the reason stays in the log.
        EXPECT_EQ(std::vector<std::string>(entries.begin() + before, entries.end()),
                  (std::vector<std::string>{"Serving " + c.uri, "ERROR (" + c.uri + "): " + c.error}));
    }
    EXPECT_FALSE(std::filesystem::exists(work.File("ran"))) << "the depot client ran";

    // Nothing is left in the request counter, so a graceful stop exits.
    service->Process().Signal(SIGQUIT);
    EXPECT_EQ(service->Process().Wait().code, 0);
    EXPECT_EQ(service->Entries().back(), "Bye!");
}

// Compares the complete argument list and the complete set of VX entries, so an extra flag or a
// leaked variable fails the test as well.
TEST(LoginTest, TheDepotClientGetsTheUserAsOneArgumentAndTheServiceDepotEntries) {
    ScopedTempDir work;
    // VXCHARSET=inherited is there to be replaced: the client has to see utf8 from
    // KZR_TESSEL_CHARSET. The trust setting is not given, and the client still gets an empty
    // VXTRUST.
    auto service = StartWithDepotClientIn(VxStandinDir(),
                                          {"VX_STANDIN_RECORD=" + work.File("ran"), "KZR_TESSEL_VXPORT=ssl:depot:1666",
                                           "KZR_TESSEL_CHARSET=utf8", "VXCHARSET=inherited"});
    // The body's user comes before the query's; the ticket and depot user of /stream play no part.
    std::string body = "user=-dash+user&vxuser=alice";
    // Form decoding turns "-dash+user" into "-dash user". The leading dash and the space show that
    // the name is neither split nor taken for an option, as no shell parses it.
    RawResponse response =
        service->Send(RawRequest("POST", "/login?user=query",
                                 "Content-Type: application/x-www-form-urlencoded\r\nX-VXTICKET: T1CK3T\r\n", body));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "... User -dash user\n... Expiration 43200\n... TicketExpiration 43200\n");
    std::vector<std::string> arguments, depotEntries;
    std::istringstream lines(kzr::test::ReadFile(work.File("ran")));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("arg ")) arguments.push_back(line.substr(4));
        if (line.starts_with("env VX") && !line.starts_with("env VX_STANDIN_")) depotEntries.push_back(line.substr(4));
    }
    EXPECT_EQ(arguments, (std::vector<std::string>{"vx", "-ztag", "-u", "-dash user", "login", "-p"}));
    EXPECT_EQ(depotEntries, (std::vector<std::string>{"VXPORT=ssl:depot:1666", "VXCHARSET=utf8", "VXTRUST="}));
    EXPECT_EQ(service->Errors(), std::vector<std::string>{});
}

TEST(LoginTest, StandardOutputAndErrorArriveInterleavedInTheOrderWritten) {
    auto service = StartWithDepotClientIn(VxStandinDir(), {"VX_STANDIN_INTERLEAVE=1"});

    RawResponse response = service->Get("/login?user=bob");

    EXPECT_EQ(response.status, 200);
    // If the two streams went through separate pipes, their lines could be regrouped, for example
    // all "out" before all "err".
    EXPECT_TRUE(response.body.starts_with("out 1\nerr 1\nout 2\nerr 2\nout 3\nerr 3\n... User bob\n")) << response.body;
}

TEST(LoginTest, TheExitStatusIsOnlyLoggedAndStandardErrorAloneIsTheAnswer) {
    ScopedTempDir depot;
    // Uses only shell built-ins, because PATH holds nothing but the script's own directory.
    WriteDepotClientScript(depot, "echo 'Password invalid.' >&2\nexit 1\n");
    auto service = StartWithDepotClientIn(depot.Path());

    RawResponse response = service->Get("/login?user=bob");

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "Password invalid.\n");
    EXPECT_EQ(service->Errors(), std::vector<std::string>{"ERROR (/login?user=bob): exit status 1"});
}

TEST(LoginTest, AMissingDepotClientAnswers404AndLogsOneLine) {
    ScopedTempDir emptyDir;
    // The directory is empty and is the whole PATH, so a client installed on the machine cannot be
    // found instead.
    auto service = StartWithDepotClientIn(emptyDir.Path());

    RawResponse response = service->Get("/login?user=bob");

    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "404 page not found\n");
    EXPECT_EQ(service->Errors(),
              std::vector<std::string>{"ERROR (/login?user=bob): exec: \"vx\": executable file not found in $PATH"});
}

// A caller that leaves mid-answer does not stop the login: the depot client
// runs to its own end (here it ignores the broken pipe, as a client that
// stores its ticket after printing would finish), the refused output is
// logged, and the request leaves the count.
TEST(LoginTest, ACallerThatLeavesMidAnswerLeavesTheLoginToComplete) {
    ScopedTempDir depot;
    // The script prints one line and then waits for the "release" file, so the test decides when
    // the large output starts. "finished" is created only after that output has been attempted.
    WriteDepotClientScript(depot,
                           "echo '... User bob'\n"
                           "while [ ! -e '" +
                               depot.File("release") +
                               "' ]; do sleep 0.02; done\n"
                               "trap '' PIPE\n"
                               "head -c 1000000 /dev/zero\n"
                               "touch '" +
                               depot.File("finished") + "'\n");
    // The script needs sleep, head and touch, which are not shell built-ins, so the system
    // directories follow the depot directory on PATH.
    auto service = StartWithDepotClientIn(depot.Path() + ":/usr/bin:/bin");
    {
        // The inner scope ends the connection before the script is released, so the large output
        // meets a caller that has already left.
        kzr::test::RawConnection caller(service->Port());
        ASSERT_TRUE(caller.Send(RawRequest("GET", "/login?user=bob")));
        std::string received;
        // The line may arrive in pieces, so the reads are collected until it is complete. An empty
        // read means that the answer ended too early.
        while (received.find("... User bob\n") == std::string::npos) {
            std::string more = caller.ReadSome();
            ASSERT_FALSE(more.empty()) << received;
            received += more;
        }
    }
    kzr::test::WriteFile(depot.File("release"), "");

    // Matches only the prefix, as the rest of the message depends on how the write to the departed
    // caller failed.
    EXPECT_TRUE(service->WaitForLog("ERROR (/login?user=bob): "));
    service->Process().Signal(SIGQUIT);
    // The exit has to come before the check for "finished": the graceful stop waits for the
    // request, and so for the script to reach its end.
    EXPECT_EQ(service->Process().Wait().code, 0);
    EXPECT_TRUE(std::filesystem::exists(depot.File("finished"))) << "the login was cut short";
    EXPECT_EQ(service->Entries().back(), "Bye!");
}

}  // namespace
}  // namespace dodozadi::streaming::testing
