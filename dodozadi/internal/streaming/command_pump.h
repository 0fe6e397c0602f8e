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

// Streams the command's standard output (and, for IntoResponse, its standard
// error) into the response as flushed chunks of at most 4096 bytes, runs the
// command to its end, logs a run error with the request, and answers 404 when
// the command printed nothing. The copy runs on the handler, which on its
// event loop suspends while it waits, so a stream holds no thread. The command
// is prepared by the caller (program, arguments, environment) and is best not
// tied to the request's context, so that it runs to its end whatever the
// client does.
void pumpCommand(platform::http::ResponseWriter& w, const platform::http::Request& r, Logger& logger,
                 platform::process::Command& command, StandardError standardError);

}  // namespace dodozadi::streaming
