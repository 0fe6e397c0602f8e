// Starts a program with the given descriptors as its standard streams,
// default signal dispositions and an empty signal mask.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/io/error.h"

namespace platform::process {

struct SpawnRequest {
    const std::string& path;
    const std::vector<std::string>& args;
    const std::vector<std::string>& environment;
    int stdio[3];            // become the child's descriptors 0, 1 and 2
    const std::string& dir;  // empty: the current directory
};

// The child's pid, or "fork/exec <path>: <reason>".
Result<pid_t> Spawn(const SpawnRequest& request);

}  // namespace platform::process
