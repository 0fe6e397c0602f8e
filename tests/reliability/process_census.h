// What a running process holds, counted from /proc: open descriptors,
// threads and child processes. Tests take one census before a fault and
// compare it with one taken after the process has settled.
#pragma once

#include <sys/types.h>

#include <functional>
#include <ostream>

namespace kzr::reliability {

struct Census {
    int descriptors = 0;
    int threads = 0;
    int children = 0;

    bool operator==(const Census&) const = default;
};

Census TakeCensus(pid_t pid);

std::ostream& operator<<(std::ostream& out, const Census& census);

// Polls until the condition holds; false once the test support's hang guard
// runs out. A settle wait, never a time budget.
bool Eventually(const std::function<bool()>& condition);

// Polls take() until it has given the same value for samePolls polls in a
// row, and returns that value.
template <typename Take>
auto Stable(Take take, int samePolls) {
    auto value = take();
    int same = 0;
    Eventually([&] {
        auto next = take();
        same = next == value ? same + 1 : 0;
        value = next;
        return same >= samePolls;
    });
    return value;
}

// Polls until the census has stayed the same for a few polls in a row: the
// baseline of a process that has finished its start-up work.
Census StableCensus(pid_t pid);

// Polls until the process is back to the baseline and returns the last
// census taken (the caller compares it, so a failure shows both). The HTTP
// server's handler threads that sit idle end on their own after a while, so
// one counted in the baseline may be gone by then: the threads settle at or
// below the baseline (a leaked thread never ends), and the census returned
// then carries the baseline's thread count.
Census SettledCensus(pid_t pid, const Census& baseline);

}  // namespace kzr::reliability
