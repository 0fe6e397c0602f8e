/*
 * Builds the text of maven-metadata.xml for an artifact's list of versions and for the builds of
 * one snapshot version. parseSnapshotFile splits a stored file name into the SnapshotFile records
 * that snapshotMetadata expects, and artifactMetadata works from plain version strings. The XML is
 * appended piece by piece to one string through Open, Element and Close, so calls must be paired
 * and depths passed by hand. Values are escaped on the way out, but control characters and
 * malformed UTF-8 are not handled there; fitsMetadata is the test for those.
 */
#include "jarvault/maven_metadata.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "jarvault/maven_version_order.h"
#include "platform/log/quote.h"

namespace jarvault {

namespace {

constexpr std::string_view kSnapshotSuffix = "-SNAPSHOT";
constexpr std::string_view kChecksumExtensions[] = {".md5", ".sha1", ".sha256", ".sha512"};

// Works byte by byte. The five replaced characters are ASCII, so the bytes of longer UTF-8
// sequences pass through unchanged.
std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Indents two spaces per depth. The value is escaped but the tag name is not, so names must be
// plain literals.
void Element(std::string& out, int depth, std::string_view name, std::string_view value) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out.append("<").append(name).append(">").append(Escaped(value)).append("</").append(name).append(">\n");
}

void Open(std::string& out, int depth, std::string_view name) {
    out.append(static_cast<size_t>(depth) * 2, ' ').append("<").append(name).append(">\n");
}

void Close(std::string& out, int depth, std::string_view name) {
    out.append(static_cast<size_t>(depth) * 2, ' ').append("</").append(name).append(">\n");
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Refuses an empty name, control bytes including tab and newline, and malformed UTF-8. Escaped
// would let such bytes through, and XML 1.0 forbids most control characters even when escaped.
bool fitsMetadata(std::string_view name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size();) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7f) return false;
        if (byte < 0x80) {
            ++i;
            continue;
        }
        char32_t rune = 0;
        size_t length = platform::log::DecodeRune(name.substr(i), rune);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Takes the name apart from left to right. With artifact "app", version "1.0-SNAPSHOT" and file
// "app-1.0-12345678.123456-7-sources.jar", the prefix is "app-1.0-", the timestamp
// "12345678.123456", the build number 7, the classifier "sources", the extension "jar" and the
// value "1.0-12345678.123456-7". Digits are checked for form alone, not as a real date.
std::optional<SnapshotFile> parseSnapshotFile(std::string_view artifactId, std::string_view version,
                                              std::string_view fileName) {
    if (!version.ends_with(kSnapshotSuffix)) return std::nullopt;
    // Without this test "app.jar.sha1" style names would pass as builds with the extension
    // "jar.sha1".
    for (std::string_view checksum : kChecksumExtensions)
        if (fileName.ends_with(checksum)) return std::nullopt;
    std::string base(version.substr(0, version.size() - kSnapshotSuffix.size()));
    std::string prefix = std::string(artifactId) + "-" + base + "-";
    if (!fileName.starts_with(prefix)) return std::nullopt;
    std::string_view rest = fileName.substr(prefix.size());
    // yyyyMMdd.HHmmss-N
    if (rest.size() < 17 || !AllDigits(rest.substr(0, 8)) || rest[8] != '.' || !AllDigits(rest.substr(9, 6)) ||
        rest[15] != '-')
        return std::nullopt;
    std::string_view timestamp = rest.substr(0, 15);
    // Drops the 15 characters of the timestamp and the hyphen after them; the length test above
    // guarantees at least one more.
    rest.remove_prefix(16);
    size_t numberEnd = 0;
    while (numberEnd < rest.size() && std::isdigit(static_cast<unsigned char>(rest[numberEnd]))) ++numberEnd;
    // Nine digits at most keep std::stoi within a 32-bit int. A name that ends right after the
    // number has no extension and is refused.
    if (numberEnd == 0 || numberEnd > 9 || numberEnd == rest.size()) return std::nullopt;
    SnapshotFile file;
    file.buildNumber = std::stoi(std::string(rest.substr(0, numberEnd)));
    file.timestamp = std::string(timestamp);
    // Copies the digits as written, so a build "007" keeps its zeros here while buildNumber is 7.
    file.value = base + "-" + file.timestamp + "-" + std::string(rest.substr(0, numberEnd));
    rest.remove_prefix(numberEnd);
    if (rest.front() == '-') {
        // The first dot ends the classifier: "-sources.tar.gz" gives "sources" and "tar.gz". A dot
        // at position 1 means an empty classifier.
        size_t dot = rest.find('.');
        if (dot == std::string_view::npos || dot == 1) return std::nullopt;
        file.classifier = std::string(rest.substr(1, dot - 1));
        rest.remove_prefix(dot);
    }
    // Also refuses other text after the number, as in "7x.jar", and a lone dot.
    if (rest.size() < 2 || rest.front() != '.') return std::nullopt;
    file.extension = std::string(rest.substr(1));
    return file;
}

std::string artifactMetadata(std::string_view groupId, std::string_view artifactId, std::vector<std::string> versions,
                             std::string_view lastUpdated) {
    // Sorts the function's own copy, oldest first; the choice of latest and release below depends
    // on this order.
    std::sort(versions.begin(), versions.end(),
              [](const std::string& a, const std::string& b) { return compareMavenVersions(a, b) < 0; });
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n";
    Element(out, 1, "groupId", groupId);
    Element(out, 1, "artifactId", artifactId);
    Open(out, 1, "versioning");
    if (!versions.empty()) Element(out, 2, "latest", versions.back());
    // Searches from the newest end for a version that is no snapshot. From 1.0, 1.1 and
    // 1.2-SNAPSHOT, latest is 1.2-SNAPSHOT and release is 1.1; with snapshots alone the release
    // element is left out.
    auto release = std::find_if(versions.rbegin(), versions.rend(),
                                [](const std::string& version) { return !version.ends_with(kSnapshotSuffix); });
    if (release != versions.rend()) Element(out, 2, "release", *release);
    Open(out, 2, "versions");
    for (const auto& version : versions) Element(out, 3, "version", version);
    Close(out, 2, "versions");
    Element(out, 2, "lastUpdated", lastUpdated);
    Close(out, 1, "versioning");
    out += "</metadata>\n";
    return out;
}

// Needs at least one build, because latest is read without a test, and timestamps in the form
// parseSnapshotFile yields. The pointers gathered here refer into builds, which stays unchanged
// throughout.
std::string snapshotMetadata(std::string_view groupId, std::string_view artifactId, std::string_view version,
                             const std::vector<SnapshotFile>& builds, std::string_view lastUpdated) {
    // The newest build of each classifier and extension; the newest of all
    // names the snapshot.
    std::map<std::pair<std::string, std::string>, const SnapshotFile*> newest;
    const SnapshotFile* latest = nullptr;
    for (const auto& build : builds) {
        // A new key starts with a null pointer, which the next line fills. On equal build numbers
        // the earlier element stays.
        auto& kept = newest[{build.classifier, build.extension}];
        if (!kept || build.buildNumber > kept->buildNumber) kept = &build;
        if (!latest || build.buildNumber > latest->buildNumber) latest = &build;
    }
    std::vector<const SnapshotFile*> listed;
    for (const auto& [key, build] : newest) listed.push_back(build);
    // The map yields entries by classifier, then extension, and the stable sort keeps that order
    // within a build number. A jar and a pom of build 7 thus precede a sources jar of build 6.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const SnapshotFile* a, const SnapshotFile* b) { return a->buildNumber > b->buildNumber; });

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata modelVersion=\"1.1.0\">\n";
    Element(out, 1, "groupId", groupId);
    Element(out, 1, "artifactId", artifactId);
    Open(out, 1, "versioning");
    Element(out, 2, "lastUpdated", lastUpdated);
    Open(out, 2, "snapshot");
    Element(out, 3, "timestamp", latest->timestamp);
    Element(out, 3, "buildNumber", std::to_string(latest->buildNumber));
    Close(out, 2, "snapshot");
    Open(out, 2, "snapshotVersions");
    for (const SnapshotFile* build : listed) {
        Open(out, 3, "snapshotVersion");
        if (!build->classifier.empty()) Element(out, 4, "classifier", build->classifier);
        Element(out, 4, "extension", build->extension);
        Element(out, 4, "value", build->value);
        std::string updated = build->timestamp;
        // Turns "12345678.123456" into "12345678123456"; the copy leaves the build's own timestamp
        // intact.
        updated.erase(8, 1);  // the dot
        Element(out, 4, "updated", updated);
        Close(out, 3, "snapshotVersion");
    }
    Close(out, 2, "snapshotVersions");
    Close(out, 1, "versioning");
    Element(out, 1, "version", version);
    out += "</metadata>\n";
    return out;
}

}  // namespace jarvault
