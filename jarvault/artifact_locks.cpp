#include "jarvault/artifact_locks.h"

#include <array>
#include <functional>

#include "jarvault/hasher.h"

namespace jarvault {

namespace {

// Enough stripes that unrelated uploads rarely wait for each other.
constexpr size_t kStripes = 256;

std::array<std::mutex, kStripes>& stripes() {
    static std::array<std::mutex, kStripes> locks;
    return locks;
}

}  // namespace

AllArtifactLocks::AllArtifactLocks() {
    for (std::mutex& stripe : stripes()) stripe.lock();
}

AllArtifactLocks::~AllArtifactLocks() {
    for (auto stripe = stripes().rbegin(); stripe != stripes().rend(); ++stripe) stripe->unlock();
}

std::mutex& artifactLock(std::string_view path) {
    auto& locks = stripes();
    std::string_view artifact = path;
    if (std::string_view extension = extensionOf(path); isChecksumExtension(extension)) {
        artifact.remove_suffix(extension.size());
    }
    return locks[std::hash<std::string_view>{}(artifact) % kStripes];
}

}  // namespace jarvault
