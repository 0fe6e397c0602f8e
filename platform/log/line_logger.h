// A line logger: optional prefix, local "YYYY/MM/DD HH:MM:SS " stamp, the text;
// entries never interleave. Each entry is one write(2), unless the calling
// thread holds its entries to write them together (held_entries.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace platform::log {

enum class Newline {
    Always,       // a newline is always added
    WhenMissing,  // added only when the text does not end with one
};

enum class Stamp {
    LocalTime,  // "YYYY/MM/DD HH:MM:SS " after the prefix
    None,       // the text carries its own time, if any
};

class LineLogger {
public:
    LineLogger(int fd, std::string prefix, Newline newline, Stamp stamp = Stamp::LocalTime);

    // Writes one entry; a failed write drops it (DroppedEntries counts them).
    void Print(std::string_view text);
    // Entries lost to failed writes (a full disk, a closed pipe).
    uint64_t DroppedEntries() const { return dropped_.load(std::memory_order_relaxed); }
    // Makes the logger's descriptor refer to what replacement does (dup3),
    // once no entry is being written, and closes replacement.
    void ReplaceFile(int replacement);

private:
    friend class HeldEntries;
    void AppendEntry(std::string& out, std::string_view text) const;
    // Writes entries short enough to be written whole beside others'.
    void WriteShared(std::string_view entries);
    void WriteAll(std::string_view entry);

    int fd_;
    std::string prefix_;
    Newline newline_;
    Stamp stamp_;
    std::atomic<uint64_t> dropped_{0};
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
