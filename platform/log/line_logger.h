// A line logger: optional prefix, local "YYYY/MM/DD HH:MM:SS " stamp, the text;
// entries never interleave. Each entry is one write(2), unless the calling
// thread holds its entries to write them together (held_entries.h).
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

namespace platform::log {

enum class Newline {
    Always,       // a newline is always added
    WhenMissing,  // added only when the text does not end with one
};

class LineLogger {
public:
    LineLogger(int fd, std::string prefix, Newline newline);

    // Writes one entry; a failed write is ignored.
    void Print(std::string_view text);

private:
    friend class HeldEntries;
    void AppendEntry(std::string& out, std::string_view text) const;
    // Writes entries short enough to be written whole beside others'.
    void WriteShared(std::string_view entries);
    void WriteAll(std::string_view entry) const;

    int fd_;
    std::string prefix_;
    Newline newline_;
    // Shared by entries short enough to reach any file, pipe or terminal in
    // one piece; held alone by longer ones, which a pipe may split.
    std::shared_mutex mutex_;
};

// Appends the local-time stamp "YYYY/MM/DD HH:MM:SS " for now.
void AppendStamp(std::string& out);

// The logger of the HTTP layer's own diagnostics and of process-level lines:
// standard error, no prefix, a newline added when missing.
LineLogger& StandardError();

}  // namespace platform::log
