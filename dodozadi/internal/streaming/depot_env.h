// How the depot client is started: its bare name (found on PATH) and the
// environment entries it reads, appended after the service's own environment
// so that they win over inherited ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dodozadi::streaming {

inline constexpr const char* kDepotClient = "vx";

// For depot prints and streamed commands: "VXPORT=", "VXTRUST=" from the
// service's settings and "VXPASSWD=" (the request's ticket), "VXUSER=" (the
// request's depot user). Settings are read at every call; every entry is
// present even when empty.
std::vector<std::string> depotRequestEntries(std::string_view ticket, std::string_view user);

// The service's environment followed by depotRequestEntries.
std::vector<std::string> depotRequestEnvironment(std::string_view ticket, std::string_view user);

// For login and readiness: the service's environment, then "VXPORT=",
// "VXCHARSET=", "VXTRUST=".
std::vector<std::string> depotServiceEnvironment();

}  // namespace dodozadi::streaming
