// The check behind the /login, /live and /ready fuzz target, shared by the
// libFuzzer entry point and the seed-replay test. A broken invariant traps.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "dodozadi/internal/streaming/login_handler.h"
#include "dodozadi/internal/streaming/status_handler.h"
#include "fuzz/dodozadi/targets.h"

namespace dodozadi::fuzz {
namespace endpoints {

// Keeps the status the handler settled on.
class StatusRecorder : public platform::http::ResponseWriter {
public:
    platform::http::Header& Header() override { return header_; }
    void WriteHeader(int code) override {
        if (status == 0) status = code;
    }
    platform::io::IoResult Write(std::string_view data) override {
        if (status == 0) status = 200;
        body.append(data);
        return {data.size(), std::nullopt};
    }
    void Flush() override {}

    int status = 0;
    std::string body;

private:
    platform::http::Header header_;
};

// The handlers, with a harmless depot client (it echoes its arguments) alone
// on PATH and no MongoDB server configured, so /ready fails without a network.
struct EndpointFixture {
    std::string dir = detail::makeDirectory();
    streaming::Logger logger{::open("/dev/null", O_WRONLY | O_CLOEXEC), "fuzz: "};
    streaming::SyncWaitGroup conns;
    streaming::LoginHandler login{conns, logger};
    streaming::StatusHandler status{conns, logger};

    EndpointFixture() {
        std::ofstream(dir + "/vx") << "#!/bin/sh\necho \"$@\"\n";
        ::chmod((dir + "/vx").c_str(), 0755);
        ::setenv("PATH", dir.c_str(), 1);
        ::unsetenv("KZR_DB_URI");
    }
};

// Input, one part per line: the path (any other than the three picks one by
// its length), method, query, X-VXTICKET header, Content-Type, then the body.
inline void serve(EndpointFixture& fixture, std::string_view input) {
    static const std::string paths[] = {"/login", "/live", "/ready"};
    std::string path(detail::nextLine(input));
    if (path != paths[0] && path != paths[1] && path != paths[2]) path = paths[path.size() % 3];

    platform::http::Request request;
    request.Method = std::string(detail::nextLine(input));
    request.RawPath = request.Path = path;
    request.RawQuery = std::string(detail::nextLine(input));
    request.HasQuery = true;
    if (auto ticket = detail::nextLine(input); !ticket.empty()) request.Headers.Set("X-VXTICKET", std::string(ticket));
    if (auto type = detail::nextLine(input); !type.empty()) request.Headers.Set("Content-Type", std::string(type));
    request.body_ = std::make_shared<detail::StringBody>(input);
    request.context_ = platform::sync::Context::Background();

    StatusRecorder response;
    if (path == "/login") {
        fixture.login.ServeHTTP(response, request);
        Require(response.status == 200 || response.status == 400 || response.status == 404);
    } else {
        fixture.status.ServeHTTP(response, request);
        Require(path == "/live" ? response.status == 200 && response.body == R"({"status":"ok"})"
                                : response.status == 503 && response.body == R"({"status":"unavailable"})");
    }
}

}  // namespace endpoints

// Serves the input as /login, /live or /ready and requires a valid answer,
// the request counter back at zero and no descriptor, thread or child left.
inline void EndpointRequest(std::string_view input) {
    static endpoints::EndpointFixture fixture;
    // Counted after a first request of each kind, once anything started lazily runs.
    static const auto baseline = [] {
        endpoints::serve(fixture, "/login\nGET\nuser=u\n\n\n");
        endpoints::serve(fixture, "/ready\nGET\n\n\n\n");
        return std::pair{detail::countEntries("/proc/self/fd"), detail::countEntries("/proc/self/task")};
    }();

    endpoints::serve(fixture, input);

    fixture.conns.Wait();  // hangs, and so fails, when a request was not released
    Require(detail::countEntries("/proc/self/fd") <= baseline.first);
    Require(detail::threadsSettle(baseline.second));
    Require(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
}

}  // namespace dodozadi::fuzz
