// dodozadi: streams files, command output and depot bundles over HTTP.
#include <malloc.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dodozadi/internal/streaming/db/client.h"
#include "dodozadi/internal/streaming/logger.h"
#include "dodozadi/internal/streaming/login_handler.h"
#include "dodozadi/internal/streaming/metrics.h"
#include "dodozadi/internal/streaming/request_handler.h"
#include "dodozadi/internal/streaming/status_handler.h"
#include "dodozadi/internal/streaming/wait_group.h"
#include "platform/flags/flag_set.h"
#include "platform/http/files/open_file_cache.h"
#include "platform/http/handler.h"
#include "platform/http/routing/router.h"
#include "platform/http/server.h"
#include "platform/metrics/operator_view.h"

namespace {

using dodozadi::streaming::Logger;
using dodozadi::streaming::waitGroup;

constexpr std::string_view kVersion = "0.0.9";

struct ExitSignal {
    int number;
    const char* name;
};
const std::vector<ExitSignal> gracefulSignals = {{SIGQUIT, "quit"}};
const std::vector<ExitSignal> immediateSignals = {{SIGINT, "interrupt"}, {SIGTERM, "terminated"}};

void writeStandardOutput(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Ends the process without running static destructors, which other threads
// may still be using; every entry has already gone out in a write of its own.
// The database driver's counters segment would outlive the process otherwise.
[[noreturn]] void exitNow(int status) {
    dodozadi::streaming::db::ReleaseDriverCounters();
    ::_exit(status);
}

// Blocks the exit signals in the calling thread. Called first in main, before
// any thread exists, so every thread inherits the mask and the signal thread
// is their only receiver; one that comes during start-up waits for it.
sigset_t blockExitSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const auto& signal : gracefulSignals) sigaddset(&signals, signal.number);
    for (const auto& signal : immediateSignals) sigaddset(&signals, signal.number);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Takes the first exit signal on a thread of its own; a signal that comes
// after it stays pending and changes nothing.
void setExitSignals(const sigset_t& signals, Logger& logger, waitGroup& conns) {
    std::thread([signals, &logger, &conns] {
        int number = 0;
        while (sigwait(&signals, &number) != 0) {
        }
        bool graceful = false;
        std::string name;
        for (const auto& signal : gracefulSignals) {
            if (signal.number == number) graceful = true, name = signal.name;
        }
        for (const auto& signal : immediateSignals) {
            if (signal.number == number) name = signal.name;
        }
        logger.Print("Received " + name);
        if (graceful) {
            logger.Print("Waiting until all requests are processed...");
            conns.Wait();
            // The last bytes of the answers leave after their handlers return.
            platform::http::Server::AwaitAnswers();
        } else {
            logger.Print("Quitting immediately...");
        }
        logger.Print("Bye!");
        exitNow(0);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    // Threads come and go with bundles (their record lookups, the deflate
    // workers); each would leave an allocator arena of its own behind, and
    // resident memory would follow the most threads ever seen. Two arenas
    // halve it under a mixed load, at no cost to a bundle's speed.
    ::mallopt(M_ARENA_MAX, 2);
    const sigset_t exitSignals = blockExitSignals();
    int64_t port = 5000;
    std::string host = "localhost";
    bool versionOnly = false;
    platform::metrics::OperatorViewOptions operatorView{
        .program = "dodozadi", .routes = {"file", "command", "bundle", "login", "live", "ready"}};
    platform::flags::FlagSet flags(argv[0]);
    platform::metrics::OperatorView::DefineFlags(flags, operatorView);
    flags.Int64(&port, "port", 5000, "A port for listening");
    flags.String(&host, "host", "localhost", "A host to listen on");
    flags.Bool(&versionOnly, "v", false, "Print out version only");
    switch (flags.Parse(std::vector<std::string>(argv + 1, argv + argc))) {
        case platform::flags::ParseOutcome::Ok: break;
        case platform::flags::ParseOutcome::Help: return 0;
        case platform::flags::ParseOutcome::Error: return 2;
    }
    if (versionOnly) {
        writeStandardOutput(std::string(kVersion) + "\n");
        return 0;
    }
    writeStandardOutput("Dodozadi v." + std::string(kVersion) + " - file, command and depot bundle streaming\n");

    // main never returns from here on, so these outlive every thread.
    dodozadi::streaming::SyncWaitGroup conns;
    Logger logger(STDOUT_FILENO, std::to_string(::getpid()) + " (" + std::to_string(port) + "): ");
    dodozadi::streaming::RealClock realClock;
    platform::http::OpenFileCache streamedFiles;
    dodozadi::streaming::RequestHandler requestHandler{realClock, conns, logger, &streamedFiles};
    dodozadi::streaming::LoginHandler loginHandler{conns, logger};
    dodozadi::streaming::StatusHandler statusHandler{conns, logger};

    // A write to a client that has gone returns an error instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    setExitSignals(exitSignals, logger, conns);

    platform::http::Router router;
    router.Handle("/stream", [&requestHandler](auto& w, auto& r) { requestHandler.ServeHTTP(w, r); });
    router.Handle("/login", [&loginHandler](auto& w, auto& r) { loginHandler.ServeHTTP(w, r); });
    router.Handle("/live", [&statusHandler](auto& w, auto& r) { statusHandler.ServeHTTP(w, r); });
    router.Handle("/ready", [&statusHandler](auto& w, auto& r) { statusHandler.ServeHTTP(w, r); });

    std::string address = host + ":" + std::to_string(port);
    logger.Print("Listening at " + address);
    platform::http::Server server(router.AsHandler());
    platform::Status served = server.Listen(address);
    std::unique_ptr<platform::metrics::OperatorView> view;
    if (served) {
        operatorView.programSources = dodozadi::streaming::Metrics().Sources();
        auto started = platform::metrics::OperatorView::Start(server, std::move(operatorView));
        if (started) {
            view = std::move(*started);
        } else {
            served = std::unexpected(started.error());
        }
    }
    if (served) served = server.Serve();
    if (!served) logger.Error(served.error(), nullptr);
    exitNow(1);
}
