/*
 * Builds the listing page in memory from entries it sorts in its own copy. Each name is encoded
 * twice over, as a URL reference for the link and as HTML for the visible text.
 */
#include "platform/http/files/detail/file_server_listing.h"

#include <algorithm>

#include "platform/http/handler.h"
#include "platform/http/routing/replies.h"
#include "platform/http/routing/url_path.h"

namespace platform::http {

std::string RelativeReference(std::string_view name) {
    std::string escaped = EscapePath(name);
    // Without a slash, find gives npos and the whole name is taken as the first segment.
    std::string_view firstSegment = std::string_view(escaped).substr(0, escaped.find('/'));
    if (firstSegment.find(':') != std::string_view::npos) return "./" + escaped;
    return escaped;
}

std::string DirectoryListing(std::vector<DirectoryEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    std::string page = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const DirectoryEntry& entry : entries) {
        // The slash is added before encoding, so link and text both carry it.
        std::string name = entry.isDirectory ? entry.name + "/" : entry.name;
        page += "<a href=\"" + RelativeReference(name) + "\">" + HtmlEscape(name) + "</a>\n";
    }
    page += "</pre>\n";
    return page;
}

}  // namespace platform::http
