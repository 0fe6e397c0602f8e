/*
 * Decides what counts as a release that must not change, and whether two files are the same.
 * isReleasePath judges a relative path by its text alone, findStoredRelease applies it to the
 * files found at or below a path, and sameContents compares two files byte by byte. When a
 * directory or file cannot be read, the answers lean towards keeping what is stored: a release is
 * reported, or the contents count as different.
 */
#include "jarvault/release_policy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "platform/io/io.h"

namespace jarvault {

namespace {

constexpr size_t kCompareChunk = 64 * 1024;
constexpr std::string_view kMetadata = "maven-metadata.xml";
constexpr std::string_view kMetadataChecksums[] = {".md5", ".sha1", ".sha256", ".sha512"};

// Only the bare name or one of the four checksum extensions matches; "maven-metadata.xml.bak" does
// not and so counts as a release file.
bool isMetadata(std::string_view name) {
    if (!name.starts_with(kMetadata)) return false;
    std::string_view rest = name.substr(kMetadata.size());
    return rest.empty() || std::ranges::find(kMetadataChecksums, rest) != std::end(kMetadataChecksums);
}

// Fills buffer as far as the file allows; the count, or nothing on a read error.
std::optional<size_t> readFull(platform::io::File& file, std::vector<char>& buffer) {
    size_t filled = 0;
    while (filled < buffer.size()) {
        auto read = file.Read(std::span<char>(buffer).subspan(filled));
        // The count is added before the error is looked at, so bytes delivered together with the
        // end of input are not lost.
        filled += read.count;
        if (read.error) {
            if (read.error->Is(platform::ErrorKind::EndOfInput)) break;
            return std::nullopt;
        }
    }
    return filled;
}

}  // namespace

// One element ending in "-SNAPSHOT" anywhere frees the whole path: "x/lib/1.0/lib-1.0.jar" is a
// release, "x/lib/2-SNAPSHOT/lib.jar" is not. After the loop, name holds the last element, the one
// tested for being metadata.
bool isReleasePath(std::string_view relativePath) {
    std::string_view name = relativePath;
    for (size_t start = 0; start <= relativePath.size();) {
        size_t end = std::min(relativePath.find('/', start), relativePath.size());
        name = relativePath.substr(start, end - start);
        if (name.ends_with("-SNAPSHOT")) return false;
        start = end + 1;
    }
    return !isMetadata(name);
}

// Returns the full path of the first release file met, in no particular order, or nullopt if there
// is none. Each entry carries two paths: the relative one is judged, the full one is used for file
// access.
std::optional<std::string> findStoredRelease(const std::string& relativePath, const std::string& fullPath) {
    struct Found {
        std::string relative, full;
    };
    // Depth first with an explicit stack, so deep trees need no deep call stack.
    std::vector<Found> pending{{relativePath, fullPath}};
    while (!pending.empty()) {
        Found current = std::move(pending.back());
        pending.pop_back();
        struct stat status;
        // lstat does not follow symbolic links, so a link is judged by its own path and the walk
        // cannot leave the tree or loop. An entry that vanished since it was listed is skipped.
        if (::lstat(current.full.c_str(), &status) < 0) continue;
        if (!S_ISDIR(status.st_mode)) {
            if (isReleasePath(current.relative)) return current.full;
            continue;
        }
        DIR* directory = ::opendir(current.full.c_str());
        // A directory that cannot be read may hold a release: refuse rather than guess.
        if (directory == nullptr) return current.full;
        while (dirent* entry = ::readdir(directory)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string relative =
                current.relative.empty() ? std::string(name) : current.relative + "/" + std::string(name);
            pending.push_back({std::move(relative), current.full + "/" + std::string(name)});
        }
        ::closedir(directory);
    }
    return std::nullopt;
}

bool sameContents(const std::string& firstPath, const std::string& secondPath) {
    auto first = platform::io::File::Open(firstPath, O_RDONLY);
    auto second = platform::io::File::Open(secondPath, O_RDONLY);
    if (!first || !second) return false;
    std::vector<char> firstChunk(kCompareChunk), secondChunk(kCompareChunk);
    for (;;) {
        // readFull evens out short reads, so both chunks cover the same range of their files and
        // differing counts mean differing sizes.
        auto firstCount = readFull(**first, firstChunk);
        auto secondCount = readFull(**second, secondChunk);
        if (!firstCount || !secondCount || *firstCount != *secondCount) return false;
        if (!std::equal(firstChunk.begin(), firstChunk.begin() + *firstCount, secondChunk.begin())) return false;
        // A chunk that is not full marks the end of both files. Two equal files of exactly 65536
        // bytes take a second round, in which both counts are 0.
        if (*firstCount < kCompareChunk) return true;
    }
}

}  // namespace jarvault
