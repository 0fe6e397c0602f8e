#include "platform/log/line_logger.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/log/held_entries.h"

namespace platform::log {

LineLogger::LineLogger(int fd, std::string prefix, Newline newline, Stamp stamp)
    : fd_(fd), prefix_(std::move(prefix)), newline_(newline), stamp_(stamp) {}

void LineLogger::Print(std::string_view text) {
    if (auto* held = HeldEntries::OfCaller(); held && held->Hold(*this, text)) return;
    std::string entry;
    AppendEntry(entry, text);
    // The kernel writes up to PIPE_BUF bytes of one write(2) whole, so short
    // entries (a line per request) go out side by side without waiting for
    // each other; a longer entry waits until it can write alone.
    if (entry.size() <= PIPE_BUF) {
        WriteShared(entry);
    } else {
        std::unique_lock lock(mutex_);
        WriteAll(entry);
    }
}

void LineLogger::AppendEntry(std::string& out, std::string_view text) const {
    constexpr size_t kStampLength = sizeof "YYYY/MM/DD HH:MM:SS " - 1;
    out.reserve(out.size() + prefix_.size() + kStampLength + text.size() + 1);
    out.append(prefix_);
    if (stamp_ == Stamp::LocalTime) AppendStamp(out);
    out.append(text);
    if (newline_ == Newline::Always || !out.ends_with('\n')) out.push_back('\n');
}

void LineLogger::WriteShared(std::string_view entries) {
    std::shared_lock lock(mutex_);
    WriteAll(entries);
}

void LineLogger::WriteAll(std::string_view entry) {
    // The loop only finishes a partial write; the entries of a failed write
    // are dropped and counted, since there is nowhere else to report them.
    while (!entry.empty()) {
        ssize_t n = write(fd_, entry.data(), entry.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            auto lost = std::count(entry.begin(), entry.end(), '\n');
            dropped_.fetch_add(static_cast<uint64_t>(std::max<ptrdiff_t>(lost, 1)), std::memory_order_relaxed);
            return;
        }
        entry.remove_prefix(static_cast<size_t>(n));
    }
}

void LineLogger::ReplaceFile(int replacement) {
    std::unique_lock lock(mutex_);
    ::dup3(replacement, fd_, O_CLOEXEC);
    ::close(replacement);
}

void AppendStamp(std::string& out) {
    // Formatting local time costs more than the rest of an entry and takes
    // the C library's zone lock, so each thread keeps this second's text;
    // the zone is compared too, so setting a new one shows at once.
    struct Cached {
        time_t second = -1;
        long zone = 0;
        const char* zoneName = nullptr;
        char text[32] = {};
        size_t length = 0;
    };
    thread_local Cached cached;
    time_t now = time(nullptr);
    if (now != cached.second || timezone != cached.zone || tzname[0] != cached.zoneName) {
        tm local{};
        localtime_r(&now, &local);
        cached.length = strftime(cached.text, sizeof cached.text, "%Y/%m/%d %H:%M:%S ", &local);
        cached.second = now;
        cached.zone = timezone;
        cached.zoneName = tzname[0];
    }
    out.append(cached.text, cached.length);
}

LineLogger& StandardError() {
    static LineLogger logger(STDERR_FILENO, "", Newline::WhenMissing);
    return logger;
}

}  // namespace platform::log
