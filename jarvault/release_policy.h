// What the -immutable flag protects: released artifacts, which must never
// change once stored, and the content comparison that lets a retried deploy of
// the same bytes pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jarvault {

// True for a path that no element marks as a snapshot ("-SNAPSHOT" at its
// end) and that is not maven-metadata.xml or one of its checksum files, which
// every deploy rewrites.
bool isReleasePath(std::string_view relativePath);

// The path of a release file stored at fullPath (whose repository path is
// relativePath) or anywhere below it, symbolic links not followed; nothing
// when there is none or fullPath does not exist.
std::optional<std::string> findStoredRelease(const std::string& relativePath, const std::string& fullPath);

// True when both files can be read and hold the same bytes.
bool sameContents(const std::string& firstPath, const std::string& secondPath);

}  // namespace jarvault
