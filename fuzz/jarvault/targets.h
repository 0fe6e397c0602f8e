// The checks behind the file-serving fuzz targets, shared by the libFuzzer
// entry points and the seed-replay test. A broken invariant traps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jarvault/maven_metadata.h"
#include "jarvault/maven_version_order.h"
#include "platform/http/files/detail/byte_ranges.h"
#include "platform/http/files/detail/file_server_listing.h"
#include "platform/http/files/detail/file_server_multipart.h"
#include "platform/http/files/detail/file_server_preconditions.h"

namespace jarvault::fuzz {

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

inline std::vector<std::string_view> SplitLines(std::string_view data) {
    std::vector<std::string_view> lines;
    while (!data.empty()) {
        size_t end = data.find('\n');
        lines.push_back(data.substr(0, end));
        if (end == std::string_view::npos) break;
        data.remove_prefix(end + 1);
    }
    return lines;
}

// Input: one byte choosing the file size and whether its time is a date in
// 1994 or the Unix epoch, then the six conditional header values, one per line.
inline void RangesAndPreconditions(std::string_view data) {
    if (data.empty()) return;
    unsigned char selector = static_cast<unsigned char>(data[0]);
    int64_t size = selector & 0x7F;
    int64_t modified = (selector & 0x80) ? 784111777 : 0;
    auto lines = SplitLines(data.substr(1));
    lines.resize(6);
    platform::http::ConditionalHeaders headers{lines[0], lines[1], lines[2], lines[3], lines[4], lines[5]};

    auto result = platform::http::EvaluatePreconditions(headers, modified);
    Require(result.range.empty() || result.range == headers.range);
    if (result.outcome != platform::http::PreconditionOutcome::Proceed) Require(result.range.empty());

    auto parsed = platform::http::ParseByteRanges(headers.range, size);
    if (parsed.verdict != platform::http::RangeVerdict::Ranges) Require(parsed.ranges.empty());
    Require(parsed.ranges.size() <= platform::http::kMaxRangePieces);
    for (const auto& range : parsed.ranges) {
        Require(range.start >= 0 && range.length > 0 && range.start + range.length <= size);
    }
    if (parsed.ranges.size() > 1 && parsed.ranges.size() < 64 && !RangesExceedSize(parsed.ranges, size)) {
        platform::http::MultipartByteRanges multipart(platform::http::RandomBoundary(), "text/plain", size);
        std::string body;
        for (size_t i = 0; i < parsed.ranges.size(); ++i) {
            body += multipart.PartHeader(parsed.ranges[i], i == 0);
            body.append(static_cast<size_t>(parsed.ranges[i].length), 'x');
        }
        body += multipart.Closing();
        Require(multipart.BodyLength(parsed.ranges) == static_cast<int64_t>(body.size()));
    }
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Input: file names, one per line; a name whose first byte is odd is a
// directory. The listing must escape every name and link back to it.
inline void Listing(std::string_view data) {
    std::vector<platform::http::DirectoryEntry> entries;
    for (std::string_view name : SplitLines(data)) {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
            name.find('\0') != std::string_view::npos) {
            continue;
        }
        entries.push_back({std::string(name), (static_cast<unsigned char>(name[0]) & 1) != 0});
    }
    std::string page = platform::http::DirectoryListing(entries);
    const std::string head = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    Require(page.starts_with(head) && page.ends_with("</pre>\n"));

    for (const auto& entry : entries) {
        std::string name = entry.isDirectory ? entry.name + "/" : entry.name;
        std::string link = platform::http::RelativeReference(name);
        Require(link.find_first_of("\"<>'# ?\r\n\t") == std::string::npos);
        for (char c : link) Require(static_cast<unsigned char>(c) < 0x80);
        std::string_view encoded = link;
        if (encoded.starts_with("./")) encoded.remove_prefix(2);
        std::string decoded;
        for (size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '%') {
                Require(i + 2 < encoded.size());
                int high = HexValue(encoded[i + 1]), low = HexValue(encoded[i + 2]);
                Require(high >= 0 && low >= 0);
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                decoded += encoded[i];
            }
        }
        Require(decoded == name);
        // A colon before any slash would make the link read as a scheme.
        std::string_view firstSegment = std::string_view(link).substr(0, link.find('/'));
        Require(firstSegment.find(':') == std::string_view::npos || link.starts_with("./"));
    }
    // Outside the markup, no raw special character of a name survives.
    size_t lines = 0;
    for (std::string_view line : SplitLines(std::string_view(page).substr(head.size()))) {
        if (!line.starts_with("<a href=\"")) continue;
        ++lines;
        size_t close = line.find("\">");
        Require(close != std::string_view::npos && line.ends_with("</a>"));
        std::string_view text = line.substr(close + 2, line.size() - close - 2 - 4);
        Require(text.find_first_of("<>\"'") == std::string_view::npos);
    }
    Require(lines == entries.size());
}

// Input: an artifact id, a version, then names of a directory, one per line.
// The version order must be a total order on the names (sorting relies on
// it), and the metadata texts must list what they were given, as XML.
inline void MavenMetadata(std::string_view data) {
    auto lines = SplitLines(data);
    if (lines.size() < 2) return;
    std::string artifactId(lines[0]), version(lines[1]);
    std::vector<std::string> names(lines.begin() + 2, lines.end());
    if (names.size() > 12) names.resize(12);  // the triples below grow as the cube

    auto sign = [](int value) { return (value > 0) - (value < 0); };
    for (const auto& a : names) {
        Require(compareMavenVersions(a, a) == 0);
        for (const auto& b : names) {
            int ab = sign(compareMavenVersions(a, b));
            Require(ab == -sign(compareMavenVersions(b, a)));
            for (const auto& c : names)
                if (ab <= 0 && compareMavenVersions(b, c) <= 0) Require(compareMavenVersions(a, c) <= 0);
        }
    }

    std::vector<std::string> versions;
    std::vector<SnapshotFile> builds;
    for (const auto& name : names) {
        if (!fitsMetadata(name)) continue;
        versions.push_back(name);
        if (auto build = parseSnapshotFile(artifactId, version, name)) {
            Require(!build->extension.empty() && build->timestamp.size() == 15 && build->buildNumber >= 0);
            Require(name.find(build->value) == artifactId.size() + 1);
            builds.push_back(*build);
        }
    }
    if (!fitsMetadata(artifactId) || !fitsMetadata(version)) return;
    std::string text = artifactMetadata("g", artifactId, versions, "20261218000000");
    Require(text.ends_with("</metadata>\n"));
    size_t listed = 0;
    for (size_t at = 0; (at = text.find("<version>", at)) != std::string::npos; ++at) ++listed;
    Require(listed == versions.size());
    Require(text.find_first_of("\r\t\x7f") == std::string::npos);
    if (!builds.empty())
        Require(snapshotMetadata("g", artifactId, version, builds, "20261218000000").ends_with("</metadata>\n"));
}

}  // namespace jarvault::fuzz
