// With -metadata=server, jarvault keeps the maven-metadata.xml files of the
// Maven repositories (paths "<org>/projects/<project>/repositories/maven/
// <repository>/<group...>/<artifactId>/<version>/<file>") and their .md5,
// .sha1, .sha256 and .sha512 files itself, derived from what is stored:
// rewritten after every upload and DELETE under the metadata's own lock, so
// racing deploys and deletes always leave the versions that are there.
#pragma once

#include <string>
#include <string_view>

#include "jarvault/artifact_locks.h"
#include "jarvault/logger.h"

namespace jarvault {

class MetadataKeeper {
public:
    MetadataKeeper(std::string root, const ArtifactLocks& locks, jarvault::logger& log)
        : root_(std::move(root)), locks_(locks), logger_(log) {}

    // A metadata file or checksum of one in a Maven repository: the server's
    // to write, so an upload of one is answered and dropped.
    static bool IsKeptFile(std::string_view relativePath);

    // After a file was stored at relativePath.
    void AfterUpload(std::string_view relativePath) const;
    // After relativePath (a file or a directory) was removed.
    void AfterDelete(std::string_view relativePath) const;

private:
    // Rewrites the metadata of directory when it is an artifact's: one with a
    // version directory that holds the artifact's POM. Without any, removes
    // the metadata when it listed formerVersion (just deleted).
    void RefreshArtifact(const std::string& directory, std::string_view formerVersion) const;
    // Rewrites (or, without timestamped builds, removes) the metadata of a
    // SNAPSHOT version's directory.
    void RefreshSnapshot(const std::string& directory) const;
    // Writes text and its checksum files in place, each atomically.
    void Write(const std::string& relativeFile, const std::string& text) const;
    void Remove(const std::string& relativeFile) const;

    const std::string root_;
    const ArtifactLocks& locks_;
    jarvault::logger& logger_;
};

}  // namespace jarvault
