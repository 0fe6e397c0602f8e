// "ip:port" texts of socket addresses ("[ip]:port" for IPv6), as error texts
// and RemoteAddr show them.
#pragma once

#include <sys/socket.h>

#include <string>

namespace platform::http {

std::string FormatSocketAddress(const sockaddr* address);
std::string LocalAddress(int fd);

}  // namespace platform::http
