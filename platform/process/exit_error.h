// How a child ended, as an error: "exit status N", "signal: killed", ...
#pragma once

#include <optional>
#include <signal.h>

#include "platform/io/error.h"

namespace platform::process {

// None for an exit with status 0; info is what waitid reported.
std::optional<Error> ExitError(const siginfo_t& info);

}  // namespace platform::process
