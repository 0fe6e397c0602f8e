/*
 * Answers a request for a path of the local file system. ServeFile first settles what the URL
 * alone decides, a ".." element or a trailing "/index.html", and only then opens the path. A
 * regular file goes to ServeFileContent; a directory goes to ServeDirectory, which redirects to
 * the slash form, serves index.html or falls back to a listing. The opened descriptor and its
 * status are handed down together, so the helpers needn't look the path up again.
 */
#include "platform/http/files/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/http/files/detail/file_server_content.h"
#include "platform/http/files/detail/file_server_listing.h"
#include "platform/http/files/detail/file_server_preconditions.h"
#include "platform/http/routing/replies.h"
#include "platform/log/line_logger.h"

namespace platform::http {

namespace {

// A ".." element, with backslashes splitting elements as slashes do.
bool HasDotDotElement(std::string_view path) {
    size_t start = 0;
    // Runs one past the end so the last element is tested too: in "/a/.." the match comes at i =
    // 5, with start = 3. A name such as "a..b" passes.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (path.substr(start, i - start) == "..") return true;
            start = i + 1;
        }
    }
    return false;
}

void AnswerOpenFailure(ResponseWriter& w, const Error& failure) {
    int errnum = failure.errnum;
    // ENOTDIR arises when a file is used as a directory, as in "a.txt/b", so it too means that
    // nothing is there.
    if (errnum == ENOENT || errnum == ENOTDIR) {
        ErrorReply(w, "404 page not found", 404);
    } else if (errnum == EACCES || errnum == EPERM) {
        ErrorReply(w, "403 Forbidden", 403);
    } else {
        ErrorReply(w, "500 Internal Server Error", 500);
    }
}

// 301 to a location relative to the request's path, the query kept.
void LocalRedirect(ResponseWriter& w, Request& r, std::string location) {
    if (!r.RawQuery.empty()) location += "?" + r.RawQuery;
    w.Header().Set("Location", location);
    w.WriteHeader(301);
}

// "/a/b/" gives "b", "/" stays "/" and an empty path gives ".".
std::string_view LastElement(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return ".";
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

Result<std::vector<DirectoryEntry>> ReadEntries(int fd, const std::string& path) {
    // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
    // the caller's fd open, which fstatat below also needs.
    int listFd = ::dup(fd);
    DIR* directory = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (directory == nullptr) {
        // Saved first, since close may overwrite errno.
        int errnum = errno;
        if (listFd >= 0) ::close(listFd);
        return Fail(SystemError(errnum, "readdir " + path));
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        dirent* entry = ::readdir(directory);
        if (entry == nullptr) break;
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isDirectory = entry->d_type == DT_DIR;
        // Some file systems don't report a type. Links aren't followed here, so a link to a
        // directory counts as a non-directory, just as it does when d_type is known.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status;
            isDirectory = ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
        }
        entries.push_back({std::move(name), isDirectory});
    }
    int errnum = errno;
    ::closedir(directory);
    if (errnum != 0) return Fail(SystemError(errnum, "readdir " + path));
    return entries;
}

void ServeListing(ResponseWriter& w, Request& r, const OpenedFile& directory, const std::string& path) {
    if (NotModifiedSince(r.Headers.Get("If-Modified-Since"), ModifiedSeconds(directory.status))) {
        WriteNotModified(w);
        return;
    }
    SetLastModified(w, directory.status);
    // Read in full before any body byte is written, so a failure can still be answered with a 500.
    auto entries = ReadEntries(directory.Fd(), path);
    if (!entries) {
        log::StandardError().Print("http: error reading directory: " + entries.error().text);
        ErrorReply(w, "Error reading directory", 500);
        return;
    }
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.Write(DirectoryListing(std::move(*entries)));
}

// Its index.html, or else its listing. A frame of its own: a file's frame
// stays on the stack of every download that waits for its client.
[[gnu::noinline]] void ServeDirectory(ResponseWriter& w, Request& r, const OpenedFile& directory,
                                      const std::string& fsPath) {
    // Links in a listing or index page resolve against the directory only when its URL ends in a
    // slash; "/docs" is sent to "docs/".
    if (!r.Path.ends_with('/')) {
        LocalRedirect(w, r, RelativeReference(std::string(LastElement(r.Path)) + "/"));
        return;
    }
    std::string indexPath = (fsPath.ends_with('/') ? fsPath.substr(0, fsPath.size() - 1) : fsPath) + "/index.html";
    auto index = OpenReadOnly(indexPath);
    // Whatever the reason index.html can't be opened, the listing is served instead.
    if (!index) {
        ServeListing(w, r, directory, fsPath);
    } else if (index->IsDirectory()) {
        // An index.html that is a directory is what gets listed.
        ServeListing(w, r, *index, indexPath);
    } else {
        ServeFileContent(w, r, index->Fd(), index->status, "index.html");
    }
}

}  // namespace

void ServeFile(ResponseWriter& w, Request& r, const std::string& fsPath, OpenFileCache* openFiles) {
    if (HasDotDotElement(r.Path)) {
        ErrorReply(w, "invalid URL path", 400);
        return;
    }
    // "./" resolves to the directory itself, so "/docs/index.html" ends up at "/docs/", where
    // ServeDirectory serves the index without another redirect.
    if (r.Path.ends_with("/index.html")) {
        LocalRedirect(w, r, "./");
        return;
    }
    auto opened = openFiles ? openFiles->Open(fsPath) : OpenReadOnly(fsPath);
    if (!opened) {
        AnswerOpenFailure(w, opened.error());
        return;
    }
    if (!opened->IsDirectory()) {
        ServeFileContent(w, r, opened->Fd(), opened->status, LastElement(fsPath));
        return;
    }
    ServeDirectory(w, r, *opened, fsPath);
}

}  // namespace platform::http
