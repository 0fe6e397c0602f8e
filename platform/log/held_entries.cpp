#include "platform/log/held_entries.h"

#include <limits.h>

#include <shared_mutex>

#include "platform/log/line_logger.h"

namespace platform::log {

namespace {

thread_local HeldEntries* tl_held = nullptr;

// Past this many bytes the entries are written at once, so a loop that logs
// a lot between two batches holds a bounded amount.
constexpr size_t kMaxHeldBytes = 64 << 10;

}  // namespace

void HoldEntriesIn(HeldEntries* entries) { tl_held = entries; }

void FlushHeldEntries() {
    if (tl_held) tl_held->Flush();
}

HeldEntries* HeldEntries::OfCaller() { return tl_held; }

bool HeldEntries::Hold(LineLogger& logger, std::string_view text) {
    std::lock_guard lock(mutex_);
    size_t begin = bytes_.size();
    logger.AppendEntry(bytes_, text);
    if (bytes_.size() - begin > PIPE_BUF) {
        bytes_.resize(begin);
        FlushLocked();  // so the long entry, written at once, comes after these
        return false;
    }
    entries_.push_back({&logger, static_cast<uint32_t>(bytes_.size())});
    if (bytes_.size() > kMaxHeldBytes) FlushLocked();
    return true;
}

void HeldEntries::Flush() {
    std::lock_guard lock(mutex_);
    FlushLocked();
}

void HeldEntries::FlushLocked() {
    // Each write takes whole entries of one logger, at most PIPE_BUF bytes,
    // which the kernel writes whole beside other threads' entries.
    size_t begin = 0;
    for (size_t i = 0; i < entries_.size();) {
        LineLogger* logger = entries_[i].logger;
        size_t end = entries_[i].end;
        for (++i; i < entries_.size() && entries_[i].logger == logger && entries_[i].end - begin <= PIPE_BUF; ++i)
            end = entries_[i].end;
        logger->WriteShared(std::string_view(bytes_).substr(begin, end - begin));
        begin = end;
    }
    bytes_.clear();
    entries_.clear();
}

}  // namespace platform::log
