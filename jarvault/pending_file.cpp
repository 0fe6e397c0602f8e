/*
 * Writes a file out of sight and puts it in place once it is complete. Create probes the
 * destination and opens a temporary file in the same directory, the caller writes through
 * Contents, and Commit links or renames the result to its final name. The temporary file is
 * unnamed where the file system allows that, otherwise it has a hidden name; an empty visibleName_
 * tells the two cases apart throughout. Destroying the object without a successful Commit drops
 * the contents.
 */
#include "jarvault/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>

#include "jarvault/repo_paths.h"

namespace jarvault {

namespace {

platform::Error OpenError(const std::string& path, int errnum) {
    return platform::Error("open " + path + ": " + platform::ErrnoText(errnum));
}

// A name in the destination's directory that no listing shows as an artifact
// and no client would ask for: dot, the destination's name, a random suffix.
std::string HiddenNameBeside(const std::string& destination) {
    // One generator per thread, so naming needs no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Sixteen hex digits for 64 bits, and the terminating NUL.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    std::string directory = parentDirectory(destination);
    return directory + "/." + std::string(baseName(destination)) + ".upload-" + suffix;
}

// Fails like opening the destination for writing would, without changing it.
platform::Status CheckDestination(const std::string& destination, std::optional<mode_t>& existingMode) {
    struct stat status;
    if (::stat(destination.c_str(), &status) < 0) {
        // A destination that does not exist yet is fine; existingMode stays empty and the new file
        // gets the default mode.
        if (errno == ENOENT) return {};
        return platform::Fail(OpenError(destination, errno));
    }
    if (S_ISDIR(status.st_mode)) return platform::Fail(OpenError(destination, EISDIR));
    // A rename needs write permission on the directory only, so without this trial open a
    // read-only file would be replaced. There is no O_TRUNC, so the contents survive, and
    // O_NONBLOCK keeps a FIFO from stalling the call.
    int fd = ::open(destination.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return platform::Fail(OpenError(destination, errno));
    ::close(fd);
    existingMode = status.st_mode & 07777;
    return {};
}

}  // namespace

platform::Result<std::unique_ptr<PendingFile>> PendingFile::Create(const std::string& destination) {
    // System calls would stop at the NUL and act on a shorter path than the one asked for.
    if (holdsNul(destination)) return platform::Fail(OpenError(destination, EINVAL));
    std::optional<mode_t> existingMode;
    if (auto checked = CheckDestination(destination, existingMode); !checked) {
        return platform::Fail(checked.error());
    }

    std::string directory = parentDirectory(destination);
    std::string visibleName;
    int fd = -1;
    if (useUnnamedTemporaryFiles) {
        fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } else {
        // Sends the switched-off case through the same test as a file system that refuses
        // O_TMPFILE.
        errno = EOPNOTSUPP;
    }
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed temporary files here: write under a hidden unique name.
        do {
            visibleName = HiddenNameBeside(destination);
            // O_EXCL makes a name already in use fail with EEXIST, and the loop then draws another
            // one.
            fd = ::open(visibleName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EEXIST);
    }
    if (fd < 0) return platform::Fail(OpenError(destination, errno));
    // The mode passed to open is cut by the umask, so an existing file's mode has to be set
    // explicitly.
    if (existingMode) ::fchmod(fd, *existingMode);
    auto file = std::make_unique<platform::io::File>(fd, destination);
    return std::unique_ptr<PendingFile>(new PendingFile(std::move(file), destination, std::move(visibleName)));
}

PendingFile::PendingFile(std::unique_ptr<platform::io::File> file, std::string destination, std::string visibleName)
    : file_(std::move(file)), destination_(std::move(destination)), visibleName_(std::move(visibleName)) {}

PendingFile::~PendingFile() {
    // An unnamed file vanishes when its descriptor closes; only a hidden name must be unlinked.
    if (!committed_ && !visibleName_.empty()) ::unlink(visibleName_.c_str());
}

uint64_t PendingFile::Size() const {
    struct stat status {};
    return ::fstat(file_->Fd(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

std::string PendingFile::ReadablePath() const {
    if (!visibleName_.empty()) return visibleName_;
    // This link resolves only inside this process and only while the descriptor is open.
    return "/proc/self/fd/" + std::to_string(file_->Fd());
}

platform::Status PendingFile::Commit() {
    std::string source = visibleName_;
    if (source.empty()) {
        std::string descriptorPath = ReadablePath();
        // A new destination is linked in place directly and is never seen
        // under another name; an existing one is replaced by a rename.
        if (::linkat(AT_FDCWD, descriptorPath.c_str(), AT_FDCWD, destination_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            committed_ = true;
            return {};
        }
        // linkat never overwrites, so EEXIST means the destination is taken. The file then gets a
        // hidden name first, because only rename can replace an existing file in one step.
        if (errno != EEXIST) return platform::Fail("link " + destination_ + ": " + platform::ErrnoText(errno));
        source = HiddenNameBeside(destination_);
        if (::linkat(AT_FDCWD, descriptorPath.c_str(), AT_FDCWD, source.c_str(), AT_SYMLINK_FOLLOW) < 0) {
            return platform::Fail("link " + destination_ + ": " + platform::ErrnoText(errno));
        }
    }
    if (::rename(source.c_str(), destination_.c_str()) < 0) {
        // Saved because the unlink may overwrite errno before the message is built.
        int renameErrno = errno;
        ::unlink(source.c_str());
        return platform::Fail("rename " + destination_ + ": " + platform::ErrnoText(renameErrno));
    }
    committed_ = true;
    return {};
}

}  // namespace jarvault
