#include "dodozadi/internal/streaming/depot_env.h"

#include <cstdlib>

#include "platform/process/command.h"

namespace dodozadi::streaming {
namespace {

std::string setting(const char* variable) {
    const char* value = std::getenv(variable);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::vector<std::string> depotRequestEnvironment(std::string_view ticket, std::string_view user) {
    std::vector<std::string> environment = platform::process::Environ();
    environment.push_back("VXPORT=" + setting("KZR_TESSEL_VXPORT"));
    environment.push_back("VXTRUST=" + setting("KZR_TESSEL_TRUST_FILE"));
    environment.push_back("VXPASSWD=" + std::string(ticket));
    environment.push_back("VXUSER=" + std::string(user));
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
