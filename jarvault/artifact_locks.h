// One lock per artifact (striped), held while an upload is checked and put in
// place. A checksum file shares its artifact's lock, so the artifact cannot
// change between the check and the rename, and of two racing deploys the last
// accepted jar and checksum pair is what stays.
#pragma once

#include <mutex>
#include <string_view>

namespace jarvault {

// The lock of the artifact that path is (or, for a ".md5" or ".sha1" file,
// that it checks).
std::mutex& artifactLock(std::string_view path);

// Every artifact's lock at once, for a change to a whole directory tree; taken
// in one order, so it cannot deadlock with itself or with single locks.
class AllArtifactLocks {
public:
    AllArtifactLocks();
    ~AllArtifactLocks();
    AllArtifactLocks(const AllArtifactLocks&) = delete;
    AllArtifactLocks& operator=(const AllArtifactLocks&) = delete;
};

}  // namespace jarvault
