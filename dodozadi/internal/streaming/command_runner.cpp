/*
 * Adapts a platform process command to the runner interface: the setters only fill in the
 * command's fields, and Run then starts the child with them and waits. Whatever is to affect the
 * child must therefore be set before Run.
 */
#include "dodozadi/internal/streaming/command_runner.h"

#include "platform/process/command.h"

namespace dodozadi::streaming {
namespace {

class commandRunner : public CommandRunner {
public:
    commandRunner(const platform::sync::ContextPtr& ctx, const std::string& name, const std::vector<std::string>& args)
        : command(ctx, name, args) {
        // The output is copied by the caller of Run, with no threads of its own.
        command.CopyInWait = true;
    }

    platform::Status Run() override { return command.Run(); }

    void SetEnv(const std::vector<std::string>& entries) override {
        // Each call rebuilds the list from the current environment, so a second call replaces the
        // first one's entries instead of adding to them.
        std::vector<std::string> environment = platform::process::Environ();
        environment.insert(environment.end(), entries.begin(), entries.end());
        command.Env = std::move(environment);
    }

    // Only the writer's address is kept, so the writer must outlive Run.
    void SetStderr(platform::io::Writer& writer) override { command.Stderr = &writer; }
    void SetStdout(platform::io::Writer& writer) override { command.Stdout = &writer; }
    void SetSideWork(int fd, std::function<platform::Status()> work) override {
        command.WhileWaiting = {fd, std::move(work)};
    }

private:
    platform::process::Command command;
};

}  // namespace

std::unique_ptr<CommandRunner> NewCommandRunner(const platform::sync::ContextPtr& ctx, const std::string& name,
                                                const std::vector<std::string>& args) {
    return std::make_unique<commandRunner>(ctx, name, args);
}

CommandRunnerFactory newCommandRunner = NewCommandRunner;

}  // namespace dodozadi::streaming
