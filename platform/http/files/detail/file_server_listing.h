// The HTML listing of a directory and the relative links it is made of.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;
};

// The name as a relative URL reference: percent-encoded as a path, with "./"
// in front when a colon comes before any slash (it would read as a scheme).
std::string RelativeReference(std::string_view name);

// The listing page: entries sorted by name in byte order, one link per entry,
// directories with a trailing "/".
std::string DirectoryListing(std::vector<DirectoryEntry> entries);

}  // namespace platform::http
