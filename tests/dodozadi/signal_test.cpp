// Stopping the service: signal 3 waits for the requests in progress, 2 and 15
// end it at once, a second signal changes nothing, and neither a client that
// goes away nor a request that could start no thread holds the stop.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dodozadi_service.h"

namespace dodozadi::streaming::testing {
namespace {

using kzr::test::RawConnection;
using kzr::test::RawResponse;

std::vector<std::string> lastEntries(const std::vector<std::string>& entries, size_t count) {
    if (entries.size() < count) return entries;
    return std::vector<std::string>(entries.end() - static_cast<long>(count), entries.end());
}

// A stream of the hold script: started, and kept open until `release` exists.
class HeldStream {
public:
    HeldStream(DodozadiService& service, const std::string& release) : connection_(service.Port()) {
        EXPECT_TRUE(connection_.Send(RawRequest(
            "GET", "/stream?" + EncodeQuery({{"command[]", CommandScript("hold")}, {"command[]", release}}))));
        // The pump flushes every chunk, so the first line arrives while the
        // script still runs.
        while (received_.find("started ") == std::string::npos || received_.back() != '\n') {
            std::string more = connection_.ReadSome();
            if (more.empty()) break;
            received_ += more;
        }
        size_t at = received_.find("started ");
        EXPECT_NE(at, std::string::npos) << received_;
        if (at != std::string::npos) pid_ = std::stoi(received_.substr(at + 8));
    }
    ~HeldStream() {
        // The service never signals its children; end the script here unless
        // it has ended by itself (its pid may then belong to another process).
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    void Ended() { pid_ = 0; }
    RawConnection& Connection() { return connection_; }
    const std::string& Received() const { return received_; }

private:
    RawConnection connection_;
    std::string received_;
    int pid_ = 0;
};

TEST(SignalTest, AnIdleServiceStopsOnEachSignal) {
    struct Case {
        int signal;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {SIGQUIT, {"Received quit", "Waiting until all requests are processed...", "Bye!"}},
        {SIGINT, {"Received interrupt", "Quitting immediately...", "Bye!"}},
        {SIGTERM, {"Received terminated", "Quitting immediately...", "Bye!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        DodozadiService service;
        service.Process().Signal(c.signal);
        auto status = service.Process().Wait();
        EXPECT_TRUE(status.exited());
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(lastEntries(service.Entries(), 3), c.entries);
    }
}

TEST(SignalTest, QuitWaitsForTheStreamInProgressAndIgnoresALaterSignal) {
    kzr::test::ScopedTempDir dir;
    DodozadiService service;
    HeldStream stream(service, dir.File("release"));

    service.Process().Signal(SIGQUIT);
    ASSERT_TRUE(service.WaitForLog("Waiting until all requests are processed..."));
    service.Process().Signal(SIGTERM);
    // Still serving while it waits: a new request is answered in full.
    RawResponse answer = service.Get("/stream");
    EXPECT_EQ(answer.status, 400);

    kzr::test::WriteFile(dir.File("release"), "");
    // The rest of the stream arrives before the process ends.
    std::string rest = stream.Connection().ReadAll();
    bool released = (stream.Received() + rest).find("released\n") != std::string::npos;
    EXPECT_TRUE(released) << rest;
    if (released) stream.Ended();

    auto status = service.Process().Wait();
    EXPECT_EQ(status.code, 0);
    std::vector<std::string> entries = service.Entries();
    EXPECT_EQ(lastEntries(entries, 1), std::vector<std::string>{"Bye!"});
    for (const auto& entry : entries) EXPECT_NE(entry, "Received terminated");
}

TEST(SignalTest, TerminateCutsTheStreamInProgress) {
    kzr::test::ScopedTempDir dir;
    DodozadiService service;
    HeldStream stream(service, dir.File("release"));

    service.Process().Signal(SIGTERM);
    auto status = service.Process().Wait();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(lastEntries(service.Entries(), 3),
              (std::vector<std::string>{"Received terminated", "Quitting immediately...", "Bye!"}));
    // The chunked body never got its last chunk.
    std::string rest = stream.Connection().ReadAll();
    EXPECT_EQ((stream.Received() + rest).find("0\r\n\r\n"), std::string::npos);
}

TEST(SignalTest, AClientGoneMidStreamEndsTheRequestSoQuitExits) {
    DodozadiService service;
    std::string uri = "/stream?" + EncodeQuery({{"command[]", "yes"}, {"command[]", "endless"}});
    {
        RawConnection connection(service.Port());
        ASSERT_TRUE(connection.Send(RawRequest("GET", uri)));
        EXPECT_NE(connection.ReadSome().find("endless\n"), std::string::npos);
    }
    // The pump's write fails, the program then meets a broken pipe, and only
    // after its exit does the request end.
    ASSERT_TRUE(service.WaitForLog("ERROR (" + uri + "): signal: broken pipe"));

    service.Process().Signal(SIGQUIT);
    auto status = service.Process().Wait();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(lastEntries(service.Entries(), 3),
              (std::vector<std::string>{"Received quit", "Waiting until all requests are processed...", "Bye!"}));
    std::vector<std::string> errors = service.Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("ERROR (" + uri + "): ")) << errors[0];
}

// Requests that find no thread to start still leave the request count, so
// signal 3 ends the service. The service runs as a user of its own, since a
// process limit binds no root process, and the limit is set once it listens
// (by that same user: a root without CAP_SYS_RESOURCE may not set another
// user's limits).
TEST(SignalTest, QuitStillStopsAfterRequestsThatCouldStartNoThread) {
    const std::string user = std::to_string(3000000000u + static_cast<unsigned>(::getpid()) % 1000000u);
    const std::vector<std::string> asUser = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                                             "--"};
    DodozadiService service({}, {}, asUser);
    // The connection is served before the limit comes, so only the
    // handlers' own threads meet it.
    RawConnection connection(service.Port());
    ASSERT_TRUE(connection.Send(RawRequest("GET", "/live")));
    ASSERT_EQ(connection.ReadResponse().status, 200);
    std::vector<std::string> limit = asUser;
    limit.insert(limit.end(), {"/usr/bin/prlimit", "--pid", std::to_string(service.Process().Pid()), "--nproc=1:1"});
    kzr::test::ChildProcess limiting(limit);
    ASSERT_EQ(limiting.Wait().code, 0) << limiting.Stderr();

    struct Case {
        std::string target;
        int status;
        std::string error;  // start of the logged error
    };
    const std::vector<Case> cases = {
        {"/ready", 503, "ERROR (/ready): start task: "},
        // A login needs no thread of its own: here it fails on its program.
        {"/login?user=someone", 404, "ERROR (/login?user=someone): exec: \"vx\": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_TRUE(connection.Send(RawRequest("GET", c.target)));
        EXPECT_EQ(connection.ReadResponse().status, c.status) << service.Process().Stderr();
        EXPECT_TRUE(service.WaitForLog(c.error)) << service.Process().Stdout();
    }

    service.Process().Signal(SIGQUIT);
    auto status = service.Process().Wait();
    EXPECT_TRUE(status.exited());
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(lastEntries(service.Entries(), 3),
              (std::vector<std::string>{"Received quit", "Waiting until all requests are processed...", "Bye!"}));
}

}  // namespace
}  // namespace dodozadi::streaming::testing
