// Streaming a program's standard output (RequestHandler::streamCommand) and
// the argument vector it is started with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dodozadi/internal/streaming/logger.h"
#include "dodozadi/internal/streaming/ranges.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace dodozadi::streaming {

// The program's arguments, without its name (command[0]). A window is asked
// for with "--offset" and "--size" after the first argument; a command
// without arguments gets them right after its name, so it still learns the
// window it is asked for.
std::vector<std::string> commandArguments(const std::vector<std::string>& command, const std::optional<Range>& range);

// Runs the program named by command[0] and pumps its standard output into
// the response; its standard error goes to the log.
void serveCommand(platform::http::ResponseWriter& w, platform::http::Request& r, Logger& logger,
                  const std::vector<std::string>& command, const std::optional<Range>& range);

}  // namespace dodozadi::streaming
