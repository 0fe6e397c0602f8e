// Opening the listening socket of a server, with error texts that name the
// operation, the address and the system error
// ("listen tcp 127.0.0.1:5000: bind: address already in use").
#pragma once

#include <cstdint>
#include <string>

#include "platform/io/error.h"

namespace platform::http {

struct Listener {
    int fd = -1;
    std::string address;  // the bound "ip:port" (with the port chosen for port 0)
};

// "host:port", split at the last colon; an IPv6 literal must be in brackets.
// A name that resolves to several addresses is bound at its first IPv4 one.
Result<Listener> ListenTcp(const std::string& address);
// The first IPv4 address of host (the first address of any kind when it has none).
Result<Listener> ListenTcpFirstIPv4(const std::string& host, int64_t port);

}  // namespace platform::http
