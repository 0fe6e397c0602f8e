/*
 * Turns a stored or removed path into rewritten Maven metadata. AfterUpload and AfterDelete split
 * the path, work out which directories may be an artifact or a SNAPSHOT version, and hand those to
 * RefreshArtifact and RefreshSnapshot. Both refreshers take the lock of the metadata file first
 * and list the directory only then, so what they write follows from the stored files and not from
 * the request. Write and Remove keep the metadata and its checksum files together, and failures
 * along the way are logged, not returned to the caller.
 */
#include "jarvault/metadata_keeper.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "jarvault/hasher.h"
#include "jarvault/maven_metadata.h"
#include "jarvault/pending_file.h"
#include "jarvault/repo_paths.h"

namespace jarvault {

namespace {

constexpr std::string_view kMetadata = "maven-metadata.xml";
// "<org>/projects/<project>/repositories/maven/<repository>"
constexpr size_t kRepositoryDepth = 6;

// The algorithm is a function pointer because OpenSSL hands out its digests through calls; the
// address of such a function can stand in a constexpr table, the digest itself cannot.
struct ChecksumKind {
    std::string_view extension;
    const EVP_MD* (*algorithm)();
};
constexpr ChecksumKind kChecksums[] = {
    {".md5", EVP_md5}, {".sha1", EVP_sha1}, {".sha256", EVP_sha256}, {".sha512", EVP_sha512}};

// Empty elements are dropped, so "a//b/" gives "a" and "b", and doubled or trailing slashes do not
// shift the depths counted from the result.
std::vector<std::string> Elements(std::string_view path) {
    std::vector<std::string> elements;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) elements.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return elements;
}

// How many elements of path lie below its Maven repository's directory;
// nullopt when path is in no Maven repository.
std::optional<size_t> DepthInRepository(const std::vector<std::string>& elements) {
    // The size is tested first, so the fixed positions can be read and callers may use back() on a
    // path that passed.
    if (elements.size() < kRepositoryDepth || elements[1] != "projects" || elements[3] != "repositories" ||
        elements[4] != "maven")
        return std::nullopt;
    // "o/projects/p/repositories/maven/r/com/x/lib/1.0/lib-1.0.pom" has 11 elements, so its depth
    // is 5: two of group, then artifact, version and file.
    return elements.size() - kRepositoryDepth;
}

// Joins the elements from first up to but not including last; with '/' this gives back a
// directory, with '.' a groupId.
std::string Join(const std::vector<std::string>& elements, size_t first, size_t last, char separator) {
    std::string joined;
    for (size_t i = first; i < last; ++i) {
        if (i > first) joined.push_back(separator);
        joined += elements[i];
    }
    return joined;
}

// The names in a directory, each with whether it is a directory.
std::vector<std::pair<std::string, bool>> Entries(const std::string& directory) {
    std::vector<std::pair<std::string, bool>> entries;
    DIR* listing = ::opendir(directory.c_str());
    // A directory that no longer exists, as after a DELETE, reads as empty.
    if (!listing) return entries;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isDirectory = entry->d_type == DT_DIR;
        // Some file systems do not report the type in the listing, so the entry itself has to be
        // asked.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status;
            isDirectory = ::stat((directory + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        entries.emplace_back(std::move(name), isDirectory);
    }
    ::closedir(listing);
    return entries;
}

// A version counts for the artifact's metadata only through its POM: "lib-1.0.pom" under that
// plain name, or a timestamped SNAPSHOT build with extension "pom" and no classifier.
bool HoldsPom(const std::string& versionDirectory, const std::string& artifactId, const std::string& version) {
    std::string plain = artifactId + "-" + version + ".pom";
    for (const auto& [name, isDirectory] : Entries(versionDirectory)) {
        if (isDirectory) continue;
        if (name == plain) return true;
        auto build = parseSnapshotFile(artifactId, version, name);
        if (build && build->classifier.empty() && build->extension == "pom") return true;
    }
    return false;
}

std::string UtcNow() {
    time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    tm utc{};
    gmtime_r(&now, &utc);
    // Fourteen digits and the terminating NUL take 15 bytes, so the text fits; strftime would
    // leave the array unspecified if it did not.
    char text[16];
    strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

std::string Hex(std::string_view text, const EVP_MD* algorithm) {
    Hasher hasher(algorithm);
    hasher.Update(text);
    return hasher.FinishHex();
}

}  // namespace

bool MetadataKeeper::IsKeptFile(std::string_view relativePath) {
    auto elements = Elements(relativePath);
    if (!DepthInRepository(elements)) return false;
    std::string_view name = elements.back();
    if (name == kMetadata) return true;
    // Size, prefix and suffix together demand an exact match: "maven-metadata.xml.md5" has 18 + 4
    // = 22 characters and passes, while "maven-metadata.xml.asc.md5" fails on its size.
    for (const auto& checksum : kChecksums)
        if (name.size() == kMetadata.size() + checksum.extension.size() && name.starts_with(kMetadata) &&
            name.ends_with(checksum.extension))
            return true;
    return false;
}

void MetadataKeeper::AfterUpload(std::string_view relativePath) const {
    auto elements = Elements(relativePath);
    auto depth = DepthInRepository(elements);
    // <group...>/<artifactId>/<version>/<file>, with a group of one element at least.
    if (!depth || *depth < 4) return;
    // A checksum changes neither the versions nor the builds listed.
    for (const auto& checksum : kChecksums)
        if (relativePath.ends_with(checksum.extension)) return;
    std::string version = Join(elements, 0, elements.size() - 1, '/');
    // A SNAPSHOT upload touches two files: the builds in the version's own metadata, and the
    // version list of the artifact one directory up.
    if (version.ends_with("-SNAPSHOT")) RefreshSnapshot(version);
    // The empty former version says that nothing was deleted, so RefreshArtifact will not remove
    // metadata on this path.
    RefreshArtifact(Join(elements, 0, elements.size() - 2, '/'), "");
}

void MetadataKeeper::AfterDelete(std::string_view relativePath) const {
    auto elements = Elements(relativePath);
    auto depth = DepthInRepository(elements);
    if (!depth || *depth < 2) return;
    // The parent may be a SNAPSHOT version or an artifact (the removed path
    // a file of the version, or a version), the grandparent an artifact.
    std::string parent = Join(elements, 0, elements.size() - 1, '/');
    // Depth 4 means the parent has at least a group, an artifact and a version above the removed
    // path, which RefreshSnapshot needs to find the artifactId.
    if (*depth >= 4 && parent.ends_with("-SNAPSHOT")) RefreshSnapshot(parent);
    if (*depth >= 3) RefreshArtifact(parent, elements.back());
    // After removal of ".../com/x/lib/1.0/lib-1.0.pom" this refreshes ".../com/x/lib" with "1.0"
    // as the former version, since losing its POM takes 1.0 off the list.
    if (*depth >= 4) RefreshArtifact(Join(elements, 0, elements.size() - 2, '/'), elements[elements.size() - 2]);
}

void MetadataKeeper::RefreshArtifact(const std::string& directory, std::string_view formerVersion) const {
    std::string file = directory + "/" + std::string(kMetadata);
    // The lock has to come before the listing. Otherwise a slower request could write a list it
    // read earlier over a newer one.
    auto locked = locks_.Lock(file);
    if (!locked) {
        logger_.logError("Failed to lock %s: %v", file, locked.error());
        return;
    }
    auto elements = Elements(directory);
    const std::string& artifactId = elements.back();
    std::string full = fullPath(root_, directory);
    std::vector<std::string> versions;
    for (const auto& [name, isDirectory] : Entries(full)) {
        // The directory name doubles as the version, and a POM named after both artifact and
        // version must be inside. That keeps plain group directories from being taken for
        // artifacts.
        if (isDirectory && fitsMetadata(name) && HoldsPom(full + "/" + name, artifactId, name))
            versions.push_back(name);
    }
    if (versions.empty()) {
        // The metadata as it is (a file far smaller than this).
        std::string listed = readFileChecksum(fullPath(root_, file), 1 << 20);
        // The directory may not be an artifact at all, as AfterDelete tries the parent on a guess.
        // Metadata found there goes only if it names the deleted version, for example
        // "<version>1.0</version>"; otherwise it stays untouched.
        if (!formerVersion.empty() &&
            listed.find("<version>" + std::string(formerVersion) + "</version>") != std::string::npos)
            Remove(file);
        return;
    }
    // The group is what lies between the repository and the artifact: "com/x/lib" gives "com.x".
    std::string groupId = Join(elements, kRepositoryDepth, elements.size() - 1, '.');
    Write(file, artifactMetadata(groupId, artifactId, std::move(versions), UtcNow()));
}

void MetadataKeeper::RefreshSnapshot(const std::string& directory) const {
    std::string file = directory + "/" + std::string(kMetadata);
    auto locked = locks_.Lock(file);
    if (!locked) {
        logger_.logError("Failed to lock %s: %v", file, locked.error());
        return;
    }
    auto elements = Elements(directory);
    const std::string& version = elements.back();
    const std::string& artifactId = elements[elements.size() - 2];
    std::vector<SnapshotFile> builds;
    for (const auto& [name, isDirectory] : Entries(fullPath(root_, directory))) {
        if (isDirectory || !fitsMetadata(name)) continue;
        if (auto build = parseSnapshotFile(artifactId, version, name)) builds.push_back(std::move(*build));
    }
    // snapshotMetadata needs at least one build, so a directory without timestamped files must
    // leave here.
    if (builds.empty()) return Remove(file);
    std::string groupId = Join(elements, kRepositoryDepth, elements.size() - 2, '.');
    Write(file, snapshotMetadata(groupId, artifactId, version, builds, UtcNow()));
}

void MetadataKeeper::Write(const std::string& relativeFile, const std::string& text) const {
    std::string full = fullPath(root_, relativeFile);
    auto store = [this](const std::string& path, std::string_view contents) {
        auto pending = PendingFile::Create(path);
        platform::Status stored = pending ? platform::Status{} : platform::Fail(pending.error());
        // The test of stored comes first because pending holds no file to write to when Create
        // failed.
        if (stored && !(*pending)->Contents().Write(contents).ok())
            stored = platform::Fail("write " + path + " failed");
        if (stored) stored = (*pending)->Commit();
        if (!stored) logger_.logError("Failed to write metadata %s: %v", path, stored.error());
        return bool(stored);
    };
    // If the metadata could not be replaced, the old checksums stay too, as they still describe
    // the old text.
    if (!store(full, text)) return;
    for (const auto& checksum : kChecksums)
        store(full + std::string(checksum.extension), Hex(text, checksum.algorithm()));
    logger_.logDebug("Wrote %s", full);
}

void MetadataKeeper::Remove(const std::string& relativeFile) const {
    std::string full = fullPath(root_, relativeFile);
    // A file that is already gone is the wanted result and not worth an error; this happens when
    // the whole directory was deleted.
    if (::unlink(full.c_str()) < 0 && errno != ENOENT) logger_.logError("Failed to remove metadata %s", full);
    for (const auto& checksum : kChecksums) ::unlink((full + std::string(checksum.extension)).c_str());
}

}  // namespace jarvault
