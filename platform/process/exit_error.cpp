/*
 * Turns what waitid reported into error text, with no error for exit status 0. ExitError first
 * looks at how the child ended, because that decides whether si_status holds an exit code or a
 * signal number. Signal numbers go through SignalName, whose wording becomes part of the message.
 */
#include "platform/process/exit_error.h"

#include <string>
#include <sys/wait.h>

namespace platform::process {
namespace {

// Fixed names rather than strsignal, whose texts follow the locale.
std::string SignalName(int signal) {
    switch (signal) {
        case SIGHUP: return "hangup";
        case SIGINT: return "interrupt";
        case SIGQUIT: return "quit";
        case SIGILL: return "illegal instruction";
        case SIGTRAP: return "trace/breakpoint trap";
        case SIGABRT: return "aborted";
        case SIGBUS: return "bus error";
        case SIGFPE: return "floating point exception";
        case SIGKILL: return "killed";
        case SIGUSR1: return "user defined signal 1";
        case SIGSEGV: return "segmentation fault";
        case SIGUSR2: return "user defined signal 2";
        case SIGPIPE: return "broken pipe";
        case SIGALRM: return "alarm clock";
        case SIGTERM: return "terminated";
        case SIGSTKFLT: return "stack fault";
        case SIGCHLD: return "child exited";
        case SIGCONT: return "continued";
        case SIGSTOP: return "stopped (signal)";
        case SIGTSTP: return "stopped";
        case SIGTTIN: return "stopped (tty input)";
        case SIGTTOU: return "stopped (tty output)";
        case SIGURG: return "urgent I/O condition";
        case SIGXCPU: return "CPU time limit exceeded";
        case SIGXFSZ: return "file size limit exceeded";
        case SIGVTALRM: return "virtual timer expired";
        case SIGPROF: return "profiling timer expired";
        case SIGWINCH: return "window changed";
        case SIGIO: return "I/O possible";
        case SIGPWR: return "power failure";
        case SIGSYS: return "bad system call";
        // Real-time signals land here, so number 34 gives "signal 34" and the whole error reads
        // "signal: signal 34".
        default: return "signal " + std::to_string(signal);
    }
}

}  // namespace

// Exit code 3 gives "exit status 3", SIGKILL gives "signal: killed", and SIGSEGV with a core file
// gives "signal: segmentation fault (core dumped)". The default branch treats si_status as a
// signal number for every remaining si_code, CLD_KILLED among them.
std::optional<Error> ExitError(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_EXITED:
            if (info.si_status == 0) return std::nullopt;
            return Error("exit status " + std::to_string(info.si_status));
        case CLD_DUMPED: return Error("signal: " + SignalName(info.si_status) + " (core dumped)");
        default: return Error("signal: " + SignalName(info.si_status));
    }
}

}  // namespace platform::process
