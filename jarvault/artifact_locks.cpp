/*
 * Maps an artifact's path to one of 256 stripes and takes that stripe's mutex, then, with a lock
 * directory, the stripe's lock file. Lock and LockAll both go through LockStripes, which records
 * what it took in a Held whose destructor gives it back. The mutexes are shared by the whole
 * process, but the descriptors belong to the ArtifactLocks object, which must therefore outlive
 * the Held objects it hands out.
 */
#include "jarvault/artifact_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "jarvault/hasher.h"

namespace jarvault {

namespace {

// Enough stripes that unrelated uploads rarely wait for each other.
constexpr size_t kStripes = 256;

std::array<std::mutex, kStripes>& stripes() {
    static std::array<std::mutex, kStripes> locks;
    return locks;
}

// FNV-1a: the same stripe for a path in every build and on every host.
size_t stripeOf(std::string_view artifact) {
    uint64_t hash = 14695981039346656037u;
    for (unsigned char byte : artifact) {
        hash ^= byte;
        hash *= 1099511628211u;
    }
    // Keeps the low eight bits, so the result is 0 to 255; an empty path gives stripe 37.
    return static_cast<size_t>(hash % kStripes);
}

}  // namespace

// The source's count drops to zero and its file list is emptied, so its destructor releases
// nothing.
ArtifactLocks::Held::Held(Held&& other) noexcept
    : first_(other.first_), count_(std::exchange(other.count_, 0)), files_(std::move(other.files_)) {}

ArtifactLocks::Held::~Held() {
    // File locks go before the mutexes. Threads share one open file description per stripe, so
    // with the mutex free first, another thread could lock the file at once and then lose that
    // lock to this unlock.
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
        struct flock whole {};
        whole.l_type = F_UNLCK;
        whole.l_whence = SEEK_SET;
        (void)::fcntl(*file, F_OFD_SETLK, &whole);
    }
    for (size_t i = count_; i > 0; --i) stripes()[first_ + i - 1].unlock();
}

ArtifactLocks::ArtifactLocks(std::string lockDirectory)
    : directory_(std::move(lockDirectory)), files_(directory_.empty() ? 0 : kStripes, -1) {}

ArtifactLocks::~ArtifactLocks() {
    for (int file : files_)
        if (file >= 0) ::close(file);
}

platform::Status ArtifactLocks::Prepare() const {
    if (directory_.empty()) return {};
    if (::mkdir(directory_.c_str(), 0755) < 0 && errno != EEXIST)
        return platform::Fail("mkdir " + directory_ + ": " + platform::ErrnoText(errno));
    return {};
}

platform::Result<ArtifactLocks::Held> ArtifactLocks::Lock(std::string_view relativePath) const {
    std::string_view artifact = relativePath;
    // "g/a.jar.sha1" is cut to "g/a.jar", so both names hash to the same stripe.
    if (std::string_view extension = extensionOf(relativePath); isChecksumExtension(extension)) {
        artifact.remove_suffix(extension.size());
    }
    return LockStripes(stripeOf(artifact), 1);
}

platform::Result<ArtifactLocks::Held> ArtifactLocks::LockAll() const { return LockStripes(0, kStripes); }

platform::Result<ArtifactLocks::Held> ArtifactLocks::LockStripes(size_t first, size_t count) const {
    // The count starts at zero and grows with each mutex taken, so an early return releases
    // exactly what is held.
    Held held(first, 0);
    for (size_t stripe = first; stripe < first + count; ++stripe) {
        stripes()[stripe].lock();
        ++held.count_;
    }
    if (directory_.empty()) return held;
    for (size_t stripe = first; stripe < first + count; ++stripe) {
        if (auto locked = LockFile(stripe, held); !locked) return platform::Fail(locked.error());
    }
    return held;
}

platform::Status ArtifactLocks::LockFile(size_t stripe, Held& held) const {
    char name[32];
    std::snprintf(name, sizeof name, "/stripe-%03zu.lock", stripe);
    std::string path = directory_ + name;
    // A reference, so the descriptor opened below stays in the table for later calls.
    int& fd = files_[stripe];
    if (fd < 0) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return platform::Fail("open " + path + ": " + platform::ErrnoText(errno));
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLKW, &whole) < 0) {
        if (errno != EINTR) return platform::Fail("lock " + path + ": " + platform::ErrnoText(errno));
    }
    // Recorded after the lock succeeds, so the destructor unlocks no file that was not locked.
    held.files_.push_back(fd);
    return {};
}

}  // namespace jarvault
