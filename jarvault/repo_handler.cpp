#include "jarvault/repo_handler.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "jarvault/artifact_locks.h"
#include "jarvault/checksum_verification.h"
#include "jarvault/metrics.h"
#include "jarvault/pending_file.h"
#include "jarvault/release_policy.h"
#include "jarvault/repo_paths.h"
#include "jarvault/tree_removal.h"
#include "platform/http/files/file_server.h"
#include "platform/http/routing/replies.h"
#include "platform/io/copy.h"

namespace jarvault {

namespace {

namespace http = platform::http;

constexpr size_t kUploadChunk = 128 * 1024;

// Makes path and every missing parent with permission 0777 (before the umask).
platform::Status makeDirectories(const std::string& path) {
    auto failure = [](const std::string& directory, int errnum) {
        return platform::Fail("mkdir " + directory + ": " + platform::ErrnoText(errnum));
    };
    if (holdsNul(path)) return failure(path, EINVAL);
    // Walk up to the first existing ancestor, then make the rest top down.
    std::vector<std::string> missing;
    for (std::string current = path;;) {
        struct stat status;
        if (::stat(current.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) return failure(current, ENOTDIR);
            break;
        }
        if (errno != ENOENT) return failure(current, errno);
        missing.push_back(current);
        std::string parent = parentDirectory(current);
        if (parent == current) break;
        current = std::move(parent);
    }
    for (auto directory = missing.rbegin(); directory != missing.rend(); ++directory) {
        if (::mkdir(directory->c_str(), 0777) == 0) continue;
        int mkdirErrno = errno;
        // Another request may have made it meanwhile.
        struct stat status;
        if (::stat(directory->c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
        return failure(*directory, mkdirErrno);
    }
    return {};
}

// Copies the whole body into sink; the byte count, or the first error.
// Reads the body to its end, keeping nothing.
void discardBody(platform::io::Reader& body) {
    char buffer[16 * 1024];
    while (!body.Read(buffer).error) {
    }
}

platform::Result<uint64_t> copyBody(platform::io::Reader& body, platform::io::Writer& sink) {
    std::vector<char> buffer(kUploadChunk);
    return platform::io::Copy(body, sink, buffer);
}

}  // namespace

void repoHandler::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
    std::string relative = relativePath(r.Path);
    std::string full = fullPath(repositoryRoot, relative);
    logger.logInfo("%s %s", r.Method, full);

    if (!requireValidPath(relative)) {
        logger.logError("Path is not a valid %s", relative);
        error(w, 400, {"Path is not valid"});
        return;
    }
    if (r.Method == "GET" || r.Method == "HEAD") {
        r.SetKind("download");
        http::ServeFile(w, r, full, &openFiles_);
    } else if (r.Method == "PUT") {
        r.SetKind("upload");
        deploy(w, r, relative, full);
    } else if (r.Method == "DELETE") {
        r.SetKind("delete");
        remove(w, relative, full);
    } else {
        w.Header().Set("Allow", "HEAD, GET, PUT, DELETE");
        logger.logError("Method Not Allowed %s %s", r.Method, full);
        error(w, 405);
    }
}

bool repoHandler::verifyChecksum(const std::string& fullPath, const std::string& uploadedPath) const {
    return checksumAgrees(fullPath, uploadedPath, logger);
}

bool repoHandler::requireValidPath(const std::string& path) const { return RE2::PartialMatch(path, pathRegex); }

void repoHandler::error(http::ResponseWriter& w, int code, std::initializer_list<std::string_view> messages) const {
    std::string text(http::StatusText(code));
    for (std::string_view message : messages) {
        text += ", ";
        text += message;
    }
    http::ErrorReply(w, text, code);
}

void repoHandler::deploy(http::ResponseWriter& w, http::Request& r, const std::string& relativePath,
                         const std::string& fullPath) const {
    auto& metrics = Metrics();
    if (metadataKeeper_ && MetadataKeeper::IsKeptFile(relativePath)) {
        // The server's metadata is derived from the tree; what the client
        // sent is read and dropped.
        logger.logDebug("Dropping uploaded metadata %s", fullPath);
        discardBody(r.Body());
        w.WriteHeader(201);
        return;
    }
    if (!ensureParentPathExists(fullPath)) {
        metrics.uploadsFailed.Increment();
        error(w, 500);
        return;
    }
    auto upload = uploadFile(r, fullPath);
    if (!upload) {
        metrics.uploadsFailed.Increment();
        error(w, 500);
        return;
    }
    if (!store(w, relativePath, fullPath, **upload)) return;
    // After the artifact's lock is let go: the metadata has a lock of its own.
    if (metadataKeeper_) metadataKeeper_->AfterUpload(relativePath);
    w.WriteHeader(201);
}

platform::Status repoHandler::store(http::ResponseWriter& w, const std::string& relativePath,
                                    const std::string& fullPath, PendingFile& upload) const {
    auto& metrics = Metrics();
    auto artifact = artifactLocks.Lock(relativePath);
    if (!artifact) {
        logger.logError("Failed to lock %s: %v", fullPath, artifact.error());
        metrics.uploadsFailed.Increment();
        error(w, 500);
        return platform::Fail(artifact.error());
    }
    if (refusesRelease(relativePath, fullPath, upload)) {
        metrics.uploadsImmutableConflict.Increment();
        error(w, 409, {"Artifact already exists"});
        return platform::Fail("artifact already exists");
    }
    if (checksums && !verifyChecksum(fullPath, upload.ReadablePath())) {
        metrics.uploadsChecksumConflict.Increment();
        error(w, 409);
        return platform::Fail("checksum did not match");
    }
    if (auto committed = upload.Commit(); !committed) {
        logger.logError("Failed to create file: %v", committed.error());
        metrics.uploadsFailed.Increment();
        error(w, 500);
        return committed;
    }
    openFiles_.Forget(fullPath);
    metrics.uploadsStored.Increment();
    metrics.bytesStored.Increment(static_cast<double>(upload.Size()));
    return {};
}

platform::Status repoHandler::ensureParentPathExists(const std::string& fullPath) const {
    std::string directoryPath = parentDirectory(fullPath);
    logger.logDebug("Ensuring directoryPath %s", directoryPath);
    auto made = makeDirectories(directoryPath);
    if (!made) logger.logError("Failed to create directory %s", fullPath);
    return made;
}

platform::Result<std::unique_ptr<PendingFile>> repoHandler::uploadFile(http::Request& r,
                                                                       const std::string& fullPath) const {
    // Everything that can refuse the file is checked before the body is read,
    // so such a failure is answered without "100 Continue".
    auto pending = PendingFile::Create(fullPath);
    if (!pending) {
        logger.logError("Failed to create file: %v", pending.error());
        return platform::Fail(pending.error());
    }
    auto copied = copyBody(r.Body(), (*pending)->Contents());
    if (!copied) {
        logger.logError("Failed to copy file: %v", copied.error());
        return platform::Fail(copied.error());
    }
    logger.logDebug("Copied %v bytes", *copied);
    return pending;
}

bool repoHandler::refusesRelease(const std::string& relativePath, const std::string& fullPath,
                                 const PendingFile& upload) const {
    if (!immutable || !isReleasePath(relativePath)) return false;
    struct stat status;
    if (::stat(fullPath.c_str(), &status) < 0 || !S_ISREG(status.st_mode)) return false;
    // A retried deploy sends the same bytes again and must pass.
    if (sameContents(fullPath, upload.ReadablePath())) return false;
    logger.logError("Artifact already exists %s", fullPath);
    return true;
}

void repoHandler::remove(http::ResponseWriter& w, const std::string& relativePath, const std::string& fullPath) const {
    logger.logDebug("Deleting %s", fullPath);
    // Under -immutable the check and the removal hold every lock that uploads
    // take, so no release can be stored between them: the path may be, or
    // become, a directory of any artifacts. Deletes are rare; uploads of other
    // artifacts wait only for the removal.
    std::optional<ArtifactLocks::Held> everyArtifact;
    if (immutable) {
        auto locked = artifactLocks.LockAll();
        if (!locked) {
            logger.logError("Failed to lock %s: %v", fullPath, locked.error());
            Metrics().deletesFailed.Increment();
            error(w, 500);
            return;
        }
        everyArtifact.emplace(std::move(*locked));
        if (refusesReleaseRemoval(relativePath, fullPath)) {
            Metrics().deletesImmutableConflict.Increment();
            error(w, 409, {"Release cannot be deleted"});
            return;
        }
    }
    auto removed = removeTree(fullPath);
    // Also after a partial removal: what was removed must not stay open, nor listed.
    openFiles_.Forget(fullPath);
    everyArtifact.reset();  // the metadata has a lock of its own
    if (metadataKeeper_) metadataKeeper_->AfterDelete(relativePath);
    if (!removed) {
        logger.logError("Failed to remove: %v", removed.error());
        Metrics().deletesFailed.Increment();
        error(w, 500);
        return;
    }
    Metrics().deletesDone.Increment();
}

bool repoHandler::refusesReleaseRemoval(const std::string& relativePath, const std::string& fullPath) const {
    auto release = findStoredRelease(relativePath, fullPath);
    if (!release) return false;
    logger.logError("Release cannot be deleted %s", *release);
    return true;
}

}  // namespace jarvault
