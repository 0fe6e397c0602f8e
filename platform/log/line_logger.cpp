#include "platform/log/line_logger.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform::log {

LineLogger::LineLogger(int fd, std::string prefix, Newline newline)
    : fd_(fd), prefix_(std::move(prefix)), newline_(newline) {}

void LineLogger::Print(std::string_view text) {
    // The entry is made before the lock, which then covers only the write:
    // threads logging at once (a line per request) seldom wait for each other.
    std::string entry = prefix_ + Stamp();
    entry.append(text);
    if (newline_ == Newline::Always || !entry.ends_with('\n')) entry.push_back('\n');
    std::lock_guard lock(mutex_);
    // One write carries the whole entry; the loop only finishes a partial
    // write, and a failed write is dropped since there is nowhere to report it.
    std::string_view rest = entry;
    while (!rest.empty()) {
        ssize_t n = write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

std::string Stamp() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    size_t length = strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    return std::string(stamp, length);
}

LineLogger& StandardError() {
    static LineLogger logger(STDERR_FILENO, "", Newline::WhenMissing);
    return logger;
}

}  // namespace platform::log
