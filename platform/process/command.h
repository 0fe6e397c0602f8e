// A child process: argument vector, environment, output copied to byte sinks
// by copier threads (or by the caller of Wait), optional cancellation that
// kills the child with SIGKILL.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "platform/io/io.h"
#include "platform/sync/context.h"

namespace platform::process {

// The current process environment, in order ("NAME=value" entries).
std::vector<std::string> Environ();

// Finds an executable. A name holding "/" is used as given (checked for being
// an executable file). Otherwise PATH is searched in order; a match found
// through a relative PATH entry (or an empty one, meaning ".") is refused with
// the error: exec: "<name>": cannot run executable found relative to current directory
// Not found: exec: "<name>": executable file not found in $PATH
Result<std::string> LookPath(const std::string& name);

class Command {
public:
    // Args[0] is the name as given; the program is looked up with LookPath at
    // construction (the lookup error, if any, is returned by Start).
    Command(const std::string& name, std::vector<std::string> args);
    // As above, tied to ctx: when ctx ends while the child runs it is killed
    // with SIGKILL; when ctx has already ended, Start fails with ctx's error.
    Command(sync::ContextPtr ctx, const std::string& name, std::vector<std::string> args);
    ~Command();  // kills and reaps a child that was started but never waited for
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // The child's whole environment. Unset (nullopt): the current environment.
    // When a name occurs twice, the later entry wins (earlier ones are removed,
    // keeping the order of the rest). An entry with a NUL byte makes Start fail
    // with "exec: environment variable contains NUL".
    std::optional<std::vector<std::string>> Env;
    // Working directory of the child; empty: the current one.
    std::string Dir;
    // Standard input: nullptr means the null device.
    io::Reader* Stdin = nullptr;
    // Standard output and error: nullptr means the null device. When both
    // point to the same sink, one pipe carries both, in the order written.
    // Each pipe is read by a copier thread, up to 32768 bytes at a time; a copy
    // stops at the sink's first error and closes its end of the pipe.
    io::Writer* Stdout = nullptr;
    io::Writer* Stderr = nullptr;
    // Wait copies the output on the calling thread, a chunk of each pipe in
    // turn (as much as its sink has room for, from 4096 to 32768 bytes),
    // instead of copier threads from Start on; nothing is read before
    // Wait. Its waits for the pipes and for the exit go through the thread's
    // readiness waiter, so a request on an event loop suspends instead of
    // holding a thread. Start refuses it with Stdin.
    bool CopyInWait = false;
    // With CopyInWait: work of the output's own that Wait does on its caller
    // whenever `fd` is readable while it waits (an archive's jobs, deflated
    // elsewhere and ready to go out). An error it returns ends the copies as
    // a sink's error does.
    struct SideWork {
        int fd = -1;
        std::function<Status()> run;
    };
    SideWork WhileWaiting;

    const std::string& Path() const { return path_; }
    const std::vector<std::string>& Args() const { return args_; }

    // Starts the child with default signal dispositions and an empty signal mask.
    Status Start();
    // Waits for the exit and for every copier to finish; returns, first that
    // applies: the exit error ("exit status N", "signal: killed", ...), then the
    // first copy error. Must follow a successful Start.
    Status Wait();
    // Start, then Wait.
    Status Run();
    pid_t Pid() const { return pid_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    std::vector<std::string> args_;
    std::optional<Error> lookupError_;
    sync::ContextPtr context_;
    pid_t pid_ = -1;
};

}  // namespace platform::process
