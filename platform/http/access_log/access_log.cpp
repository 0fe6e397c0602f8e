/*
 * Turns each finished request into one JSON line and prints it through the logger. A SIGHUP
 * handler only sets a process-wide flag; the next recorded request sees it and swaps in a newly
 * opened file before its own line is printed. Building the line touches no member state, so it can
 * be called without an open log.
 */
#include "platform/http/access_log/access_log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "platform/log/json_string.h"

namespace platform::http {

namespace {

std::atomic<bool> reopenAsked{false};

void AskReopen(int) { reopenAsked.store(true, std::memory_order_relaxed); }

int OpenForAppending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// "2026-12-18T03:04:05.123Z". Each thread keeps the text of its last second.
void AppendUtcTime(std::string& out, int64_t unixMillis) {
    struct Cached {
        time_t second = -1;
        char text[24] = {};
        size_t length = 0;
    };
    thread_local Cached cached;
    time_t second = static_cast<time_t>(unixMillis / 1000);
    // Only a change of second costs a gmtime_r and strftime; the milliseconds are added afresh for
    // each line.
    if (second != cached.second) {
        tm utc{};
        gmtime_r(&second, &utc);
        cached.length = strftime(cached.text, sizeof cached.text, "%Y-%m-%dT%H:%M:%S.", &utc);
        cached.second = second;
    }
    out.append(cached.text, cached.length);
    int millis = static_cast<int>(unixMillis % 1000);
    out.push_back(static_cast<char>('0' + millis / 100));
    out.push_back(static_cast<char>('0' + millis / 10 % 10));
    out.push_back(static_cast<char>('0' + millis % 10));
    out.push_back('Z');
}

// The leading comma means a field must already stand in the object, and name goes in unescaped, so
// it must need no escaping.
void AppendField(std::string& out, std::string_view name, std::string_view text) {
    out.append(",\"").append(name).append("\":");
    log::AppendJsonString(out, text);
}

void AppendField(std::string& out, std::string_view name, uint64_t value) {
    out.append(",\"").append(name).append("\":").append(std::to_string(value));
}

}  // namespace

AccessLog::AccessLog(int fd, std::string path)
    : path_(std::move(path)), logger_(fd, "", log::Newline::Always, log::Stamp::None) {}

Result<std::unique_ptr<AccessLog>> AccessLog::Open(const std::string& path) {
    // Returns before the signal handler is installed; the empty path is what later keeps standard
    // output from being reopened.
    if (path == "-") return std::unique_ptr<AccessLog>(new AccessLog(STDOUT_FILENO, ""));
    int fd = OpenForAppending(path);
    if (fd < 0) return Fail("access log: open " + path + ": " + ErrnoText(errno));
    struct sigaction action {};
    action.sa_handler = AskReopen;
    sigemptyset(&action.sa_mask);
    // System calls that SIGHUP interrupts are restarted where the kernel allows it, rather than
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
    return std::unique_ptr<AccessLog>(new AccessLog(fd, path));
}

void AccessLog::ReopenIfAsked() {
    if (path_.empty() || !reopenAsked.load(std::memory_order_relaxed)) return;
    // Cleared before the open, so a signal arriving during it asks for another reopen instead of
    // being lost.
    if (!reopenAsked.exchange(false)) return;  // another thread reopens it
    int fd = OpenForAppending(path_);
    // The logger keeps its present file, and with the flag already cleared the next attempt waits
    // for another SIGHUP.
    if (fd < 0) {
        log::StandardError().Print("access log: reopen " + path_ + ": " + ErrnoText(errno));
        return;
    }
    logger_.ReplaceFile(fd);
}

void AccessLog::Record(const RequestRecord& record) {
    ReopenIfAsked();
    auto now = std::chrono::system_clock::now().time_since_epoch();
    logger_.Print(Line(record, std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

std::string AccessLog::Line(const RequestRecord& record, int64_t unixMillis) {
    std::string line;
    line.reserve(256);
    line.append("{\"time\":\"");
    AppendUtcTime(line, unixMillis);
    line.push_back('"');
    AppendField(line, "client", record.remoteAddr);
    AppendField(line, "method", record.method);
    AppendField(line, "path", record.rawPath);
    AppendField(line, "status", static_cast<uint64_t>(record.status));
    AppendField(line, "bytes_sent", record.bytesSent);
    AppendField(line, "bytes_received", record.bytesReceived);
    // Microseconds, written as milliseconds with three decimals.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(record.duration).count();
    // Adding 1000 keeps the leading zeros once the first digit is cut: 12045 microseconds give
    // 1045, then "045", written as 12.045.
    std::string fraction = std::to_string(1000 + micros % 1000).substr(1);
    line.append(",\"duration_ms\":").append(std::to_string(micros / 1000)).append(".").append(fraction);
    if (!record.kind.empty()) AppendField(line, "kind", record.kind);
    line.push_back('}');
    return line;
}

}  // namespace platform::http
