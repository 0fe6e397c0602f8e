#include "dodozadi/internal/streaming/command_stream.h"

#include <memory>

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

namespace {

// The program to run. On the heap, made in a frame of its own: a stream that
// waits for its client keeps every stack page its frames touch.
[[gnu::noinline]] std::unique_ptr<platform::process::Command> makeProgram(platform::http::Request& r,
                                                                          const std::vector<std::string>& command,
                                                                          const std::optional<Range>& range) {
    // Not tied to the request's context: the program always runs to its end.
    auto program = std::make_unique<platform::process::Command>(command.front(), commandArguments(command, range));
    program->Env = depotRequestEnvironment(r.Headers.Get("X-VXTICKET"), r.FormValue("vxuser"));
    return program;
}

}  // namespace

void serveCommand(platform::http::ResponseWriter& w, platform::http::Request& r, Logger& logger,
                  const std::vector<std::string>& command, const std::optional<Range>& range) {
    pumpCommand(w, r, logger, *makeProgram(r, command, range), StandardError::IntoLog);
}

}  // namespace dodozadi::streaming
