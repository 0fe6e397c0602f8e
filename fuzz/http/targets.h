// The checks behind the HTTP fuzz targets, shared by the libFuzzer entry
// points and the seed-replay test. A broken invariant traps.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/connection.h"
#include "platform/http/date.h"
#include "platform/http/disconnect_watcher.h"
#include "platform/http/handler.h"

namespace platform::http::fuzz {

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// Input: the bytes a client sends on one connection before it half-closes.
// The server reads them through the router (bodies and forms included) and
// must end the connection with nothing but whole answers sent.
inline void ServeBytes(std::string_view input) {
    static const std::unique_ptr<DisconnectWatcher> watcher = std::move(*DisconnectWatcher::Start());
    static const Handler handler = [] {
        static Router router;
        router.Handle("/", [](ResponseWriter& w, Request& r) {
            r.ParseForm();
            char buffer[512];
            size_t total = 0;
            for (auto result = r.Body().Read(buffer); result.ok(); result = r.Body().Read(buffer))
                total += result.count;
            w.Write(r.Method + " " + r.RequestURI() + " " + std::to_string(total));
        });
        return router.AsHandler();
    }();

    int fds[2];
    Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    std::string answers;
    std::thread client([&] {
        for (size_t sent = 0; sent < input.size();) {
            ssize_t n = ::send(fds[1], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fds[1], SHUT_WR);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fds[1], buffer, sizeof buffer, 0)) > 0;) answers.append(buffer, n);
    });
    {
        ConnectionSocket socket(fds[0], "server", "client");
        ServeConnection(socket, handler, *watcher);
    }
    client.join();
    ::close(fds[1]);
    Require(answers.empty() || answers.starts_with("HTTP/1."));
}

// Input: a date text. A date that parses formats and parses back to itself.
inline void ParseDate(std::string_view input) {
    auto parsed = ParseHttpDate(input);
    if (!parsed) return;
    auto again = ParseHttpDate(FormatHttpDate(*parsed));
    Require(again && *again == *parsed);
}

}  // namespace platform::http::fuzz
