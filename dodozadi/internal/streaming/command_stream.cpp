#include "dodozadi/internal/streaming/command_stream.h"

#include "dodozadi/internal/streaming/command_pump.h"
#include "dodozadi/internal/streaming/depot_env.h"
#include "platform/process/command.h"

namespace dodozadi::streaming {

std::vector<std::string> commandArguments(const std::vector<std::string>& command, const std::optional<Range>& range) {
    std::vector<std::string> arguments(command.begin() + 1, command.end());
    if (range) {
        std::vector<std::string> window = {"--offset", std::to_string(range->Start), "--size",
                                           std::to_string(range->Length)};
        auto at = arguments.empty() ? arguments.end() : arguments.begin() + 1;
        arguments.insert(at, window.begin(), window.end());
    }
    return arguments;
}

void serveCommand(platform::http::ResponseWriter& w, platform::http::Request& r, Logger& logger,
                  const std::vector<std::string>& command, const std::optional<Range>& range) {
    // Not tied to the request's context: the program always runs to its end.
    platform::process::Command program(command.front(), commandArguments(command, range));
    program.Env = depotRequestEnvironment(r.Headers.Get("X-VXTICKET"), r.FormValue("vxuser"));
    pumpCommand(w, r, logger, program, StandardError::IntoLog);
}

}  // namespace dodozadi::streaming
