// The text of the maven-metadata.xml files jarvault keeps with -metadata=server,
// in the layout and field order Maven 3 writes: one per artifact (its versions,
// latest and release) and one per SNAPSHOT version (its timestamped builds).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jarvault {

// One file of a timestamped SNAPSHOT build:
// "<artifactId>-<base>-<yyyyMMdd.HHmmss>-<buildNumber>[-<classifier>].<extension>".
struct SnapshotFile {
    std::string classifier;
    std::string extension;
    std::string value;      // "<base>-<timestamp>-<buildNumber>"
    std::string timestamp;  // "yyyyMMdd.HHmmss"
    int buildNumber = 0;
};

// The build a file name of version's directory stands for; nullopt for any
// other name (a checksum, the metadata, a file of another artifact).
std::optional<SnapshotFile> parseSnapshotFile(std::string_view artifactId, std::string_view version,
                                              std::string_view fileName);

// versions: any order; listed in Maven's version order. lastUpdated: "yyyyMMddHHmmss".
std::string artifactMetadata(std::string_view groupId, std::string_view artifactId, std::vector<std::string> versions,
                             std::string_view lastUpdated);

// builds: the files of one SNAPSHOT version, not empty; for each classifier
// and extension the newest build is listed.
std::string snapshotMetadata(std::string_view groupId, std::string_view artifactId, std::string_view version,
                             const std::vector<SnapshotFile>& builds, std::string_view lastUpdated);

// Whether a name can be written into the metadata: UTF-8 without control characters.
bool fitsMetadata(std::string_view name);

}  // namespace jarvault
