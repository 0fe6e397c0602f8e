// jarvault: a file server for Maven and Ivy repositories kept as plain
// directory trees under one root, listening on localhost.
#include <execinfo.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "jarvault/artifact_locks.h"
#include "jarvault/log_format.h"
#include "jarvault/logger.h"
#include "jarvault/metrics.h"
#include "jarvault/repo_handler.h"
#include "platform/flags/flag_set.h"
#include "platform/http/routing/router.h"
#include "platform/http/server.h"
#include "platform/log/line_logger.h"
#include "platform/log/quote.h"
#include "platform/metrics/operator_view.h"

namespace {

constexpr const char* kVersion = "0.0.4";
// Needs a non-empty first element and something after the repository name:
// "a/projects/b/repositories/maven/c/d.jar" matches, but the same path with a leading slash or
// without "/d.jar" does not.
constexpr const char* kDefaultRegex = "^[^/]+/projects/[^/]+/repositories/(maven|ivy)/[^/]+/.+$";

// An invalid path expression is a fault of the command line that ends the
// process at once: the message, then where it happened.
[[noreturn]] void panicOnBadExpression(const std::string& expression, const std::string& reason) {
    // Back quotes show the expression unchanged; one that holds a back quote or control byte is
    // escaped in double quotes instead.
    std::string shown = jarvault::CanBackquote(expression) ? "`" + expression + "`" : platform::log::Quote(expression);
    std::string message = "panic: regexp: Compile(" + shown + "): error parsing regexp: " + reason + "\n\n";
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    // At most 32 frames are shown. backtrace_symbols_fd writes straight to the descriptor and
    // allocates no memory for the strings.
    void* frames[32];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 32), STDERR_FILENO);
    ::_exit(2);
}

}  // namespace

// Starts up in an order where each failure ends the process before later steps run: flags, path
// expression, lock directory, handler, listening socket, operator view, then serving. Objects that
// others refer to are declared first, so they are destroyed last.
int main(int argc, char** argv) {
    platform::metrics::OperatorViewOptions operatorView{.program = "jarvault",
                                                        .routes = {"download", "upload", "delete"}};
    bool checksums = true;
    std::string dir;
    bool immutable = false;
    std::string lockDir;
    std::string metadata;
    int64_t logLevel = 0;
    int64_t port = 0;
    std::string regex;

    platform::flags::FlagSet flags(argv[0]);
    platform::metrics::OperatorView::DefineFlags(flags, operatorView);
    flags.Bool(&checksums, "checksums", true, "Verify md5 and sha1 checksum uploads");
    flags.String(&dir, "dir", "./", "Root path for repositories");
    flags.Bool(&immutable, "immutable", false, "Refuse to replace stored release artifacts with other content");
    flags.String(&lockDir, "lock-dir", "",
                 "Directory of artifact lock files shared with every jarvault serving the same root (none: this "
                 "process alone)");
    flags.Int64(&logLevel, "log", 2, "Log level from 0-3 (off to debug)");
    flags.Choice(&metadata, "metadata", "client", {"client", "server"},
                 "Who keeps maven-metadata.xml: client (stored as uploaded) or server (derived from the stored files)");
    flags.Int64(&port, "port", 5001, "Port to listen");
    flags.String(&regex, "regex", kDefaultRegex, "Path verification regex");
    // The program name is skipped. Asking for help exits with 0 and a bad command line with 2,
    // while later start-up failures return 1.
    switch (flags.Parse(std::vector<std::string>(argv + 1, argv + argc))) {
        case platform::flags::ParseOutcome::Ok: break;
        case platform::flags::ParseOutcome::Help: return 0;
        case platform::flags::ParseOutcome::Error: return 2;
    }

    std::string address = "localhost:" + std::to_string(port);
    RE2::Options options;
    // RE2 would otherwise log a bad expression itself, in addition to the message printed below.
    options.set_log_errors(false);
    const RE2 pathRegex(regex, options);
    if (!pathRegex.ok()) panicOnBadExpression(regex, pathRegex.error());

    auto& processLog = platform::log::StandardError();
    // A temporary object makes the directory once, before the server listens, so a bad lock
    // directory shows at start and not at the first upload. Without -lock-dir this does nothing.
    if (auto prepared = jarvault::ArtifactLocks(lockDir).Prepare(); !prepared) {
        processLog.Print(prepared.error().text);
        return 1;
    }
    // These three entries go directly to the process log, so they appear even with -log 0. The
    // expression prints as its source text and the checksum switch as true or false.
    processLog.Print(jarvault::ExpandFormat("Serving v.%s pid(%d) on %s\n", {kVersion, ::getpid(), address}));
    processLog.Print(jarvault::ExpandFormat("Repositories root: %s, validation: %v", {dir, pathRegex}));
    processLog.Print(jarvault::ExpandFormat("Log level: %v, Checksums: %v", {logLevel, checksums}));

    jarvault::logger logger(logLevel);
    // The metadata choice shrinks to a boolean here: "server" gives true and "client" false.
    const jarvault::repoHandler handler(dir, checksums, immutable, logger, pathRegex, lockDir, metadata == "server");
    platform::http::Router router;
    // The lambda holds the handler by reference, so the handler must outlive the router and the
    // server; its earlier declaration ensures that.
    router.Handle(
        "/", [&handler](platform::http::ResponseWriter& w, platform::http::Request& r) { handler.ServeHTTP(w, r); });

    platform::http::Server server(router.AsHandler());
    if (auto listening = server.ListenFirstIPv4("localhost", port); !listening) {
        processLog.Print(listening.error().text);
        return 1;
    }
    // The sources must be set before the next statement moves operatorView away.
    operatorView.programSources = jarvault::Metrics().Sources(handler.OpenFiles());
    auto view = platform::metrics::OperatorView::Start(server, std::move(operatorView));
    if (!view) {
        processLog.Print(view.error().text);
        return 1;
    }
    // Blocks while the server runs. Once it returns, the exit status is 1 whether or not there was
    // an error to print.
    auto served = server.Serve();
    if (!served) processLog.Print(served.error().text);
    return 1;
}
