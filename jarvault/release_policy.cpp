#include "jarvault/release_policy.h"

#include <fcntl.h>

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
        filled += read.count;
        if (read.error) {
            if (read.error->Is(platform::ErrorKind::EndOfInput)) break;
            return std::nullopt;
        }
    }
    return filled;
}

}  // namespace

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

bool sameContents(const std::string& firstPath, const std::string& secondPath) {
    auto first = platform::io::File::Open(firstPath, O_RDONLY);
    auto second = platform::io::File::Open(secondPath, O_RDONLY);
    if (!first || !second) return false;
    std::vector<char> firstChunk(kCompareChunk), secondChunk(kCompareChunk);
    for (;;) {
        auto firstCount = readFull(**first, firstChunk);
        auto secondCount = readFull(**second, secondChunk);
        if (!firstCount || !secondCount || *firstCount != *secondCount) return false;
        if (!std::equal(firstChunk.begin(), firstChunk.begin() + *firstCount, secondChunk.begin())) return false;
        if (*firstCount < kCompareChunk) return true;
    }
}

}  // namespace jarvault
