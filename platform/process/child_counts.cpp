/*
 * Holds process-wide tallies of child processes in relaxed atomics, so any thread may note a start
 * or an end without a lock. Each start must be matched by exactly one end, or the running count
 * drifts.
 */
#include "platform/process/child_counts.h"

#include <array>
#include <atomic>

namespace platform::process {

namespace {

std::atomic<int64_t> running{0};
std::array<std::atomic<uint64_t>, 256> exits{};
// Indexed by signal number, so 1 to 64 fit.
std::array<std::atomic<uint64_t>, 65> signals{};

}  // namespace

void NoteChildStarted() { running.fetch_add(1, std::memory_order_relaxed); }

void NoteChildEnded(const siginfo_t* info) {
    running.fetch_sub(1, std::memory_order_relaxed);
    // The child no longer counts as running even when its ending is unknown.
    if (!info) return;
    if (info->si_code == CLD_EXITED) {
        // The mask keeps the index within the 256 entries.
        exits[static_cast<unsigned>(info->si_status) & 0xff].fetch_add(1, std::memory_order_relaxed);
    } else if (info->si_status > 0 && static_cast<size_t>(info->si_status) < signals.size()) {
        signals[static_cast<size_t>(info->si_status)].fetch_add(1, std::memory_order_relaxed);
    }
}

int64_t RunningChildren() { return running.load(std::memory_order_relaxed); }

// Lists exit statuses first, then signals, each in rising order.
std::vector<ChildEnding> ChildEndings() {
    std::vector<ChildEnding> endings;
    for (size_t i = 0; i < exits.size(); ++i)
        if (uint64_t n = exits[i].load(std::memory_order_relaxed)) endings.push_back({false, static_cast<int>(i), n});
    for (size_t i = 0; i < signals.size(); ++i)
        if (uint64_t n = signals[i].load(std::memory_order_relaxed)) endings.push_back({true, static_cast<int>(i), n});
    return endings;
}

}  // namespace platform::process
