/*
 * Maps file extensions, dot included, to media types. A table starts from built-in entries, then
 * takes the first readable globs file or, when there is none, all readable mime.types files in
 * order. Set stores a type under the exact and the lower-case spelling, and Lookup tries them in
 * that order. TypeByExtension builds one shared table on its first call, so later changes to the
 * database files go unseen by the process.
 */
#include "platform/http/files/detail/mime_types.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

namespace platform::http {

namespace {

std::string ToLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The parts are views into text, whose characters must outlive them. Empty parts are kept, so
// field positions hold: "a::b" gives "a", "" and "b".
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

MimeTypeTable::MimeTypeTable() {
    static constexpr std::pair<const char*, const char*> kBuiltIn[] = {
        {".avif", "image/avif"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
        {".xml", "text/xml; charset=utf-8"},
    };
    for (const auto& [extension, type] : kBuiltIn) Set(extension, type);
}

MimeTypeTable MimeTypeTable::WithDatabases(const std::vector<std::string>& globsFiles,
                                           const std::vector<std::string>& mimeTypesFiles) {
    MimeTypeTable table;
    for (const std::string& path : globsFiles) {
        if (auto text = ReadWholeFile(path)) {
            table.AddGlobs(*text);
            // One readable globs file settles it, even an empty one: the mime.types files are then
            // not read.
            return table;
        }
    }
    for (const std::string& path : mimeTypesFiles) {
        if (auto text = ReadWholeFile(path)) table.AddMimeTypes(*text);
    }
    return table;
}

void MimeTypeTable::Set(const std::string& extension, const std::string& type) {
    exact_[extension] = type;
    // Spellings that differ only in case share this entry, and the last one set wins it; each
    // keeps its own type in exact_.
    lowerCase_[ToLower(extension)] = type;
}

// Lines "weight:type:glob[:more]"; only globs "*.<extension>" with no further
// wildcard count, and the first entry for an extension wins.
void MimeTypeTable::AddGlobs(const std::string& text) {
    for (std::string_view line : Split(text, '\n')) {
        auto fields = Split(line, ':');
        if (fields.size() < 3 || fields[0].empty() || fields[0][0] == '#') continue;
        std::string_view glob = fields[2];
        if (glob.size() < 3 || !glob.starts_with("*.")) continue;
        std::string extension(glob.substr(1));
        // The built-in extensions are in exact_ already, so a globs file adds to them but cannot
        // change them. "50:text/x-a:*.a.b" yields the extension ".a.b".
        if (extension.find_first_of("?*[") != std::string::npos || exact_.contains(extension)) continue;
        Set(extension, std::string(fields[1]));
    }
}

// Lines "type ext1 ext2 ..."; "#" starts a comment.
void MimeTypeTable::AddMimeTypes(const std::string& text) {
    for (std::string_view line : Split(text, '\n')) {
        std::istringstream words{std::string(line)};
        std::string type;
        if (!(words >> type) || type[0] == '#') continue;
        for (std::string extension; words >> extension;) {
            if (extension[0] == '#') break;
            // Set overwrites here, unlike in AddGlobs: a later line or file wins, over built-in
            // types too. "image/png png" sets ".png".
            Set("." + extension, type);
        }
    }
}

// The view returned points into the table and holds until that entry is set again; it is empty for
// an unknown extension. ".PNG", if not listed in that spelling, is found as ".png".
std::string_view MimeTypeTable::Lookup(std::string_view extension) const {
    if (auto found = exact_.find(extension); found != exact_.end()) return found->second;
    // An extension without capitals is its own lower case: no copy needed.
    bool lower = std::none_of(extension.begin(), extension.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    auto found = lower ? lowerCase_.find(extension) : lowerCase_.find(ToLower(extension));
    return found == lowerCase_.end() ? std::string_view() : std::string_view(found->second);
}

std::string_view TypeByExtension(std::string_view extension) {
    static const MimeTypeTable table = MimeTypeTable::WithDatabases(
        {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"},
        {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types", "/etc/httpd/conf/mime.types"});
    return table.Lookup(extension);
}

}  // namespace platform::http
