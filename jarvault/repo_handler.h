// The one HTTP handler of the repository server: path check, then GET/HEAD
// file serving, PUT uploads with checksum verification, DELETE of trees.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "jarvault/artifact_locks.h"
#include "jarvault/logger.h"
#include "jarvault/metadata_keeper.h"
#include "jarvault/pending_file.h"
#include "platform/http/files/open_file_cache.h"
#include "platform/http/handler.h"

namespace jarvault {

class repoHandler {
public:
    // lockDirectory: where artifact lock files are shared with other
    // processes serving the same root (empty: none, see ArtifactLocks).
    // serverMetadata: the server keeps the Maven repositories' metadata
    // (see MetadataKeeper); otherwise clients upload it like any file.
    repoHandler(std::string root, bool verifyChecksums, bool immutableReleases, jarvault::logger& log,
                const re2::RE2& acceptedPaths, std::string lockDirectory = "", bool serverMetadata = false)
        : repositoryRoot(std::move(root)),
          checksums(verifyChecksums),
          immutable(immutableReleases),
          logger(log),
          pathRegex(acceptedPaths),
          artifactLocks(std::move(lockDirectory)) {
        if (serverMetadata) metadataKeeper_.emplace(repositoryRoot, artifactLocks, logger);
    }

    void ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r) const;
    const platform::http::OpenFileCache& OpenFiles() const { return openFiles_; }

    const std::string repositoryRoot;
    const bool checksums;
    // Stored release files are never replaced by different content.
    const bool immutable;
    jarvault::logger& logger;
    const re2::RE2& pathRegex;
    const ArtifactLocks artifactLocks;

private:
    bool requireValidPath(const std::string& path) const;
    // Plain-text error whose text is the status text of code and then each
    // message, joined with ", ".
    void error(platform::http::ResponseWriter& w, int code,
               std::initializer_list<std::string_view> messages = {}) const;
    void deploy(platform::http::ResponseWriter& w, platform::http::Request& r, const std::string& relativePath,
                const std::string& fullPath) const;
    // Stores the upload at fullPath under its artifact's lock. A refusal or
    // failure is logged, counted and answered here, and returned.
    platform::Status store(platform::http::ResponseWriter& w, const std::string& relativePath,
                           const std::string& fullPath, PendingFile& upload) const;
    platform::Status ensureParentPathExists(const std::string& fullPath) const;
    // The complete body in a file that is not yet in place.
    platform::Result<std::unique_ptr<PendingFile>> uploadFile(platform::http::Request& r,
                                                              const std::string& fullPath) const;
    // True when -immutable refuses to replace the stored file at fullPath with
    // the upload; logs the refusal.
    bool refusesRelease(const std::string& relativePath, const std::string& fullPath, const PendingFile& upload) const;
    void remove(platform::http::ResponseWriter& w, const std::string& relativePath, const std::string& fullPath) const;
    // True when -immutable refuses to remove fullPath because it is, or holds,
    // a stored release file; logs the refusal.
    bool refusesReleaseRemoval(const std::string& relativePath, const std::string& fullPath) const;
    // True when fullPath is no checksum file, or when the content uploaded for
    // it (readable at uploadedPath) agrees with its artifact.
    bool verifyChecksum(const std::string& fullPath, const std::string& uploadedPath) const;

    // Descriptors of downloaded files kept for the next download; a PUT or
    // DELETE of a path lets go of them at once.
    mutable platform::http::OpenFileCache openFiles_;
    std::optional<MetadataKeeper> metadataKeeper_;
};

}  // namespace jarvault
