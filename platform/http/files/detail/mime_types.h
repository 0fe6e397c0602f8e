// Content types by file name extension: a built-in table extended from the
// host's MIME databases.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/io/string_hash.h"

namespace platform::http {

class MimeTypeTable {
public:
    // The built-in table only.
    MimeTypeTable();
    // The built-in table extended from the first readable globs2 file of
    // globsFiles (built-in and earlier entries win), or, when none is
    // readable, from every readable mime.types file of mimeTypesFiles (whose
    // entries replace earlier ones).
    static MimeTypeTable WithDatabases(const std::vector<std::string>& globsFiles,
                                       const std::vector<std::string>& mimeTypesFiles);

    // The type of an extension such as ".jar": exact match first, then
    // without regard to case; "" when unknown. The text lives as long as the
    // table.
    std::string_view Lookup(std::string_view extension) const;

private:
    void Set(const std::string& extension, const std::string& type);
    void AddGlobs(const std::string& text);
    void AddMimeTypes(const std::string& text);

    using Map = std::unordered_map<std::string, std::string, io::StringHash, std::equal_to<>>;

    Map exact_;
    Map lowerCase_;
};

// The type for an extension from the table with the host's databases, read
// at the first call.
std::string_view TypeByExtension(std::string_view extension);

}  // namespace platform::http
