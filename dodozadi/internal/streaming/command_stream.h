// Streaming a program's standard output (RequestHandler::streamCommand) and
// the argument vector it is started with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dodozadi/internal/streaming/ranges.h"

namespace dodozadi::streaming {

// The program's arguments, without its name (command[0]). A window is asked
// for with "--offset" and "--size" after the first argument; a command
// without arguments gets them right after its name, so it still learns the
// window it is asked for.
std::vector<std::string> commandArguments(const std::vector<std::string>& command, const std::optional<Range>& range);

}  // namespace dodozadi::streaming
