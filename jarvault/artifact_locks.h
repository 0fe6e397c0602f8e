// One lock per artifact (striped), held while an upload is checked and put in
// place. A checksum file shares its artifact's lock, so the artifact cannot
// change between the check and the rename, and of two racing deploys the last
// accepted jar and checksum pair is what stays.
//
// With a lock directory on a file system that every jarvault serving the same
// root shares (NFSv4, CephFS: file systems with POSIX record locks), each
// stripe is also a file there, locked with an open-file-description lock, so
// that processes on other hosts take turns as this process's threads do.
// Stripes follow the artifact's path under the root, so hosts that mount the
// root at different places agree on them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/error.h"

namespace jarvault {

class ArtifactLocks {
public:
    // What Lock and LockAll hold until it goes.
    class Held {
    public:
        Held(Held&& other) noexcept;
        Held& operator=(Held&&) = delete;
        ~Held();

    private:
        friend class ArtifactLocks;
        Held(size_t first, size_t count) : first_(first), count_(count) {}

        size_t first_;
        size_t count_;            // stripes from first_, whose mutexes are held
        std::vector<int> files_;  // their lock files, locked, when there is a lock directory
    };

    // An empty lockDirectory: this process's threads alone take turns.
    explicit ArtifactLocks(std::string lockDirectory);
    ~ArtifactLocks();
    ArtifactLocks(const ArtifactLocks&) = delete;
    ArtifactLocks& operator=(const ArtifactLocks&) = delete;

    // Makes the lock directory when there is one.
    platform::Status Prepare() const;
    // The lock of the artifact at relativePath (for a ".md5" or ".sha1" file,
    // of the artifact it checks); fails when a lock file cannot be locked.
    platform::Result<Held> Lock(std::string_view relativePath) const;
    // Every artifact's lock at once, for a change to a whole directory tree;
    // taken in one order, so it cannot deadlock with itself or with single
    // locks, here or in another process.
    platform::Result<Held> LockAll() const;

private:
    platform::Result<Held> LockStripes(size_t first, size_t count) const;
    // Locks the lock file of stripe into held.
    platform::Status LockFile(size_t stripe, Held& held) const;

    const std::string directory_;
    // Each stripe's lock file, opened at its first use and kept, so a lock
    // costs no open on the shared file system; only the holder of the
    // stripe's mutex touches its entry.
    mutable std::vector<int> files_;
};

}  // namespace jarvault
