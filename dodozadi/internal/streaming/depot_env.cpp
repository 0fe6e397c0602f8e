#include "dodozadi/internal/streaming/depot_env.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "platform/process/command.h"

namespace dodozadi::streaming {
namespace {

std::string setting(const char* variable) {
    const char* value = std::getenv(variable);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::vector<std::string> depotRequestEntries(std::string_view ticket, std::string_view user) {
    return {"VXPORT=" + setting("KZR_TESSEL_VXPORT"), "VXTRUST=" + setting("KZR_TESSEL_TRUST_FILE"),
            "VXPASSWD=" + std::string(ticket), "VXUSER=" + std::string(user)};
}

std::vector<std::string> depotRequestEnvironment(std::string_view ticket, std::string_view user) {
    std::vector<std::string> environment = platform::process::Environ();
    std::ranges::move(depotRequestEntries(ticket, user), std::back_inserter(environment));
    return environment;
}

std::vector<std::string> depotServiceEnvironment() {
    std::vector<std::string> environment = platform::process::Environ();
    environment.push_back("VXPORT=" + setting("KZR_TESSEL_VXPORT"));
    environment.push_back("VXCHARSET=" + setting("KZR_TESSEL_CHARSET"));
    environment.push_back("VXTRUST=" + setting("KZR_TESSEL_TRUST_FILE"));
    return environment;
}

}  // namespace dodozadi::streaming
