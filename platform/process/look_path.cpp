#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/log/quote.h"
#include "platform/process/command.h"

namespace platform::process {
namespace {

// The errno value that says why path cannot be run, or 0 when it can.
int ExecutableProblem(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) < 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) return 0;
    if (errno != ENOSYS && errno != EPERM) return errno;
    return (info.st_mode & 0111) != 0 ? 0 : EACCES;
}

// The entries of a PATH value; an empty value has none.
std::vector<std::string> PathEntries(std::string_view path) {
    std::vector<std::string> entries;
    if (path.empty()) return entries;
    for (size_t start = 0;;) {
        size_t colon = path.find(':', start);
        entries.emplace_back(path.substr(start, colon - start));
        if (colon == std::string_view::npos) return entries;
        start = colon + 1;
    }
}

Error LookupError(const std::string& name, const std::string& reason) {
    return Error("exec: " + log::Quote(name) + ": " + reason);
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (int problem = ExecutableProblem(name)) return Fail(LookupError(name, ErrnoText(problem)));
        return name;
    }
    const char* path = std::getenv("PATH");
    for (std::string dir : PathEntries(path != nullptr ? path : "")) {
        if (dir.empty()) dir = ".";
        std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
        if (ExecutableProblem(candidate) != 0) continue;
        // Running a program found through the working directory is refused:
        // which program that is depends on where the service happens to run.
        if (dir.front() != '/') {
            return Fail(LookupError(name, "cannot run executable found relative to current directory"));
        }
        return candidate;
    }
    return Fail(LookupError(name, "executable file not found in $PATH"));
}

}  // namespace platform::process
