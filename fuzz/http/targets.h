// The check behind the raw-connection fuzz target, shared by the libFuzzer
// entry point and the seed-replay test. A broken invariant traps.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>

#include "fuzz/http/require.h"
#include "platform/http/handler.h"
#include "platform/http/routing/router.h"
#include "platform/http/server.h"

namespace platform::http::fuzz {

// Input: the bytes a client sends on one connection before it half-closes.
// The server reads them through the router (bodies and forms included) and
// must end the connection with nothing but whole answers sent.
inline void ServeBytes(std::string_view input) {
    // One server for the whole run, serving on a thread of its own; it lives
    // until the process ends.
    static const int port = [] {
        static Router router;
        router.Handle("/", [](ResponseWriter& w, Request& r) {
            r.ParseForm();
            char buffer[512];
            size_t total = 0;
            for (auto result = r.Body().Read(buffer); result.ok(); result = r.Body().Read(buffer))
                total += result.count;
            w.Write(r.Method + " " + r.RequestURI() + " " + std::to_string(total));
        });
        auto* server = new Server(router.AsHandler());
        Require(server->Listen("127.0.0.1:0").has_value());
        std::thread([server] { server->Serve(); }).detach();
        return server->Port();
    }();

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Require(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Require(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    std::thread sender([&] {
        for (size_t sent = 0; sent < input.size();) {
            ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    std::string answers;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answers.append(buffer, n);
    sender.join();
    ::close(fd);
    Require(answers.empty() || answers.starts_with("HTTP/1."));
}

}  // namespace platform::http::fuzz
