/*
 * Opens a listening TCP socket for an address. ListenTcp splits and checks "host:port" text, while
 * ListenTcpFirstIPv4 takes the two apart; both end in Bind, which resolves the host, picks one
 * address and calls socket, bind and listen in that order. The other resolved addresses are not
 * tried when the chosen one fails.
 */
#include "platform/http/listener.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/http/socket_address.h"

namespace platform::http {

namespace {

struct HostPort {
    std::string host;
    std::string port;
};

// "[::1]:80" gives host "::1" and port "80"; ":80" gives an empty host. The port text is not
// checked here.
Result<HostPort> SplitHostPort(const std::string& address) {
    if (address.starts_with('[')) {
        size_t close = address.find(']');
        if (close == std::string::npos) return Fail("missing ']' in address");
        if (close + 1 >= address.size() || address[close + 1] != ':') return Fail("missing port in address");
        return HostPort{address.substr(1, close - 1), address.substr(close + 2)};
    }
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return Fail("missing port in address");
    std::string host = address.substr(0, colon);
    // An IPv6 host needs brackets: "::1:80" splits at the last colon, leaving "::1", which is
    // refused.
    if (host.find(':') != std::string::npos) return Fail("too many colons in address");
    return HostPort{host, address.substr(colon + 1)};
}

std::optional<int> ParsePort(const std::string& text) {
    // At most five digits reach stoi, so it cannot overflow; 99999 converts and then fails the
    // range check. Port 0 passes and lets the system choose one.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int port = std::stoi(text);
    return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

Result<Listener> Bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With an empty host, the null node and AI_PASSIVE yield the wildcard address.
    hints.ai_flags = AI_NUMERICSERV | (host.empty() ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        std::string reason = rc == EAI_NONAME ? "no such host" : ::gai_strerror(rc);
        return Fail("listen tcp: lookup " + host + ": " + reason);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    // The first result is the fallback when the host has no IPv4 address.
    const addrinfo* chosen = addresses.get();
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    }
    std::string text = FormatSocketAddress(chosen->ai_addr);
    auto failure = [&](const char* operation, int fd) {
        // errno is saved first because close may overwrite it.
        int error = errno;
        if (fd >= 0) ::close(fd);
        return Fail("listen tcp " + text + ": " + operation + ": " + ErrnoText(error));
    };
    int fd = ::socket(chosen->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("socket", fd);
    // SO_REUSEADDR lets a restarted server bind while old connections on the port linger in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, chosen->ai_addr, chosen->ai_addrlen) < 0) return failure("bind", fd);
    if (::listen(fd, SOMAXCONN) < 0) return failure("listen", fd);
    // The descriptor stays open on this path and passes to the returned Listener.
    return Listener{fd, LocalAddress(fd)};
}

}  // namespace

Result<Listener> ListenTcp(const std::string& address) {
    auto parts = SplitHostPort(address);
    if (!parts) return Fail("listen tcp: address " + address + ": " + parts.error().text);
    auto port = ParsePort(parts->port);
    if (!port) return Fail("listen tcp: address " + address + ": invalid port");
    return Bind(parts->host, *port);
}

Result<Listener> ListenTcpFirstIPv4(const std::string& host, int64_t port) {
    // The range is checked at 64 bits, so the narrowing to int below cannot change the value.
    if (port < 0 || port > 65535)
        return Fail("listen tcp: address " + host + ":" + std::to_string(port) + ": invalid port");
    return Bind(host, static_cast<int>(port));
}

}  // namespace platform::http
