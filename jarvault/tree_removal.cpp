/*
 * Deletes a path by trying unlink first and, when that fails on a directory, emptying it depth
 * first before a final rmdir. Each directory stays open on a stack while its children are handled,
 * and its entries are reached through that descriptor. A failure does not end the work: firstError
 * keeps the earliest one and the remaining entries are still tried. Entries that vanish meanwhile
 * count as removed.
 */
#include "jarvault/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "jarvault/repo_paths.h"

namespace jarvault {

namespace {

platform::Error RemoveError(const std::string& path, int errnum) {
    return platform::Error("remove " + path + ": " + platform::ErrnoText(errnum));
}

// One directory being emptied: its descriptor, its path for error texts and
// the names still to remove.
struct OpenDirectory {
    int fd;
    std::string path;
    std::vector<std::string> names;
};

// Opens the directory name under parentFd and reads its entry names.
std::optional<OpenDirectory> OpenForRemoval(int parentFd, const std::string& name, const std::string& path,
                                            std::optional<platform::Error>& firstError) {
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link since it was checked,
    // so the link's target is not emptied.
    int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && !firstError) firstError = RemoveError(path, errno);
        return std::nullopt;
    }
    OpenDirectory directory{fd, path, {}};
    // closedir also closes the descriptor it reads from, so the listing uses a duplicate and fd
    // stays open for the removals.
    int listFd = ::dup(fd);
    DIR* list = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (list == nullptr) {
        if (listFd >= 0) ::close(listFd);
        if (!firstError) firstError = RemoveError(path, errno);
        // Returned without names, so the caller still closes fd and tries to remove the directory.
        return directory;
    }
    while (dirent* entry = ::readdir(list)) {
        std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..") directory.names.push_back(std::move(entryName));
    }
    ::closedir(list);
    return directory;
}

// Empties the directory at path depth first with an explicit stack, so deep
// trees need no deep call stack.
void RemoveContents(const std::string& path, std::optional<platform::Error>& firstError) {
    std::vector<OpenDirectory> stack;
    if (auto top = OpenForRemoval(AT_FDCWD, path, path, firstError)) stack.push_back(std::move(*top));
    while (!stack.empty()) {
        OpenDirectory& current = stack.back();
        if (current.names.empty()) {
            int fd = current.fd;
            stack.pop_back();
            ::close(fd);
            // The top directory has no parent on the stack; removeTree removes it.
            if (stack.empty()) break;
            OpenDirectory& parent = stack.back();
            // A child's name stays last in its parent's list while the child is being emptied, so
            // the last name here is the directory just closed.
            std::string name = std::move(parent.names.back());
            parent.names.pop_back();
            if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) < 0 && errno != ENOENT && !firstError) {
                firstError = RemoveError(parent.path + "/" + name, errno);
            }
            continue;
        }
        const std::string& name = current.names.back();
        std::string entryPath = current.path + "/" + name;
        if (::unlinkat(current.fd, name.c_str(), 0) == 0 || errno == ENOENT) {
            current.names.pop_back();
            continue;
        }
        // Saved because fstatat may overwrite errno, and the unlink error is the one to report.
        int unlinkErrno = errno;
        struct stat status;
        bool isDirectory =
            ::fstatat(current.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
        if (!isDirectory) {
            if (!firstError) firstError = RemoveError(entryPath, unlinkErrno);
            current.names.pop_back();
            continue;
        }
        // Descend; the directory itself is removed once it is empty.
        int parentFd = current.fd;
        // push_back may move the stack's elements, so current and name must not be used after it.
        std::string childName = name;
        if (auto child = OpenForRemoval(parentFd, childName, entryPath, firstError)) {
            stack.push_back(std::move(*child));
        } else {
            // Without dropping the name, the loop would try the same directory forever.
            stack.back().names.pop_back();
        }
    }
}

}  // namespace

platform::Status removeTree(const std::string& path) {
    if (path == "." || holdsNul(path)) return platform::Fail(RemoveError(path, EINVAL));
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    int unlinkErrno = errno;
    struct stat status;
    if (::lstat(path.c_str(), &status) < 0) {
        if (errno == ENOENT) return {};
        return platform::Fail(RemoveError(path, errno));
    }
    // Only a directory goes further; for other files the first unlink error is final.
    if (!S_ISDIR(status.st_mode)) return platform::Fail(RemoveError(path, unlinkErrno));

    std::optional<platform::Error> firstError;
    RemoveContents(path, firstError);
    if (::rmdir(path.c_str()) < 0 && errno != ENOENT && !firstError) firstError = RemoveError(path, errno);
    if (firstError) return platform::Fail(*firstError);
    return {};
}

}  // namespace jarvault
