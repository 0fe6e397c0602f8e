// Runs a child process while a pump streams its standard output into the
// response: the wiring shared by /stream commands and /login.
#pragma once

#include "dodozadi/internal/streaming/logger.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"
#include "platform/process/command.h"

namespace dodozadi::streaming {

// Where the child's standard error goes.
enum class StandardError {
    IntoResponse,  // with standard output through one pipe, so their order of writes holds
    IntoLog,       // to the Logger, one entry per chunk
};

// Sets the command's standard output (and, for IntoResponse, its standard
// error) to an in-memory pipe read by a pump on a thread of its own, runs the
// command to its end, logs a run error with the request, and returns once the
// pump has sent the rest. The command is prepared by the caller (program,
// arguments, environment) and is best not tied to the request's context, so
// that it runs to its end whatever the client does. When no thread can be
// started the command is not run and the answer is 500.
void pumpCommand(platform::http::ResponseWriter& w, const platform::http::Request& r, Logger& logger,
                 platform::process::Command& command, StandardError standardError);

}  // namespace dodozadi::streaming
