/*
 * Renders IPv4 and IPv6 socket addresses as text, with "?" standing for any other family and for a
 * descriptor whose local address cannot be read.
 */
#include "platform/http/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace platform::http {

std::string FormatSocketAddress(const sockaddr* address) {
    // Sized for the longest IPv6 text, so IPv4 fits too.
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text);
        // The port is stored in network byte order and must be swapped on little-endian machines.
        return std::string(text) + ":" + std::to_string(ntohs(ipv4->sin_port));
    }
    if (address->sa_family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &ipv6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(ipv6->sin6_port));
    }
    return "?";
}

std::string LocalAddress(int fd) {
    // Large enough for an address of either family.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return "?";
    return FormatSocketAddress(reinterpret_cast<sockaddr*>(&address));
}

}  // namespace platform::http
