// Spawn attributes that start a child with default signal dispositions and an
// empty signal mask, whatever its parent has set: a process that ignores
// SIGPIPE or blocks signals in some threads must not pass that on, so that a
// child writing to a closed pipe ends as programs expect.
#pragma once

#include <spawn.h>

namespace platform::process {

class DefaultSignalAttributes {
public:
    DefaultSignalAttributes();
    ~DefaultSignalAttributes();
    DefaultSignalAttributes(const DefaultSignalAttributes&) = delete;
    DefaultSignalAttributes& operator=(const DefaultSignalAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

}  // namespace platform::process
