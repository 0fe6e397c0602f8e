/*
 * Builds environments for the depot client's processes as lists of "NAME=value" strings. Requests
 * add a ticket and a user to the port and trust settings, while login and readiness add a charset
 * instead.
 */
#include "dodozadi/internal/streaming/depot_env.h"

#include <algorithm>
#include <iterator>

#include "platform/process/command.h"
#include "platform/process/environment.h"

namespace dodozadi::streaming {

using platform::process::EnvironmentValue;

std::vector<std::string> depotRequestEntries(std::string_view ticket, std::string_view user) {
    return {"VXPORT=" + EnvironmentValue("KZR_TESSEL_VXPORT"), "VXTRUST=" + EnvironmentValue("KZR_TESSEL_TRUST_FILE"),
            "VXPASSWD=" + std::string(ticket), "VXUSER=" + std::string(user)};
}

std::vector<std::string> depotRequestEnvironment(std::string_view ticket, std::string_view user) {
    std::vector<std::string> environment = platform::process::Environ();
    // Must stay an append: an inherited VXUSER remains in the list, and only its earlier position
    // lets the new entry win.
    std::ranges::move(depotRequestEntries(ticket, user), std::back_inserter(environment));
    return environment;
}

std::vector<std::string> depotServiceEnvironment() {
    std::vector<std::string> environment = platform::process::Environ();
    // No ticket or user is added here, so inherited ones reach the child unchanged.
    environment.push_back("VXPORT=" + EnvironmentValue("KZR_TESSEL_VXPORT"));
    environment.push_back("VXCHARSET=" + EnvironmentValue("KZR_TESSEL_CHARSET"));
    environment.push_back("VXTRUST=" + EnvironmentValue("KZR_TESSEL_TRUST_FILE"));
    return environment;
}

}  // namespace dodozadi::streaming
