// How many children of this process run now, and how the ended ones ended:
// figures for metrics, kept by every command the process starts.
#pragma once

#include <signal.h>

#include <cstdint>
#include <vector>

namespace platform::process {

struct ChildEnding {
    bool signalled = false;  // killed by a signal rather than exited
    int number = 0;          // exit status or signal number
    uint64_t count = 0;
};

void NoteChildStarted();
// info: what waitid reported, or nullptr when the wait failed.
void NoteChildEnded(const siginfo_t* info);

int64_t RunningChildren();
// Every ending seen at least once.
std::vector<ChildEnding> ChildEndings();

}  // namespace platform::process
