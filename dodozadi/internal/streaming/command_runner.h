// The seam over child processes that the bundle stream runs the depot client
// through, and the replaceable factory that makes it (tests swap it out).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/error.h"
#include "platform/io/io.h"
#include "platform/sync/context.h"

namespace dodozadi::streaming {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Starts the child and waits for its exit and for its output copies. The
    // error is the first that applies: the start failure, the child's own
    // failure (non-zero exit, a signal, the kill on cancellation), the first
    // error a writer returned.
    virtual platform::Status Run() = 0;
    // The child's environment: the service's own, taken now, then entries; a
    // later entry wins over an earlier one of the same name.
    virtual void SetEnv(const std::vector<std::string>& entries) = 0;
    // Each output stream goes through a pipe that Run copies on its caller, a
    // chunk of each in turn, at most 32768 bytes a chunk; a copy stops at the
    // writer's first error.
    virtual void SetStderr(platform::io::Writer& writer) = 0;
    virtual void SetStdout(platform::io::Writer& writer) = 0;
    // Work of the output's own that Run does on its caller whenever fd is
    // readable while it waits for the child (see Command::WhileWaiting).
    virtual void SetSideWork(int fd, std::function<platform::Status()> work) = 0;
};

// The child `name` (looked up on PATH now when it holds no "/") with args after
// it, killed with SIGKILL when ctx ends while it runs.
std::unique_ptr<CommandRunner> NewCommandRunner(const platform::sync::ContextPtr& ctx, const std::string& name,
                                                const std::vector<std::string>& args);

using CommandRunnerFactory = std::function<std::unique_ptr<CommandRunner>(
    const platform::sync::ContextPtr& ctx, const std::string& name, const std::vector<std::string>& args)>;

// What the bundle stream makes its runner with; NewCommandRunner by default.
extern CommandRunnerFactory newCommandRunner;

}  // namespace dodozadi::streaming
