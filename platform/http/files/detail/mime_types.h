// Content types by file name extension: a built-in table extended from the
// host's MIME databases.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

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
    // without regard to case; "" when unknown.
    std::string Lookup(std::string_view extension) const;

private:
    void Set(const std::string& extension, const std::string& type);
    void AddGlobs(const std::string& text);
    void AddMimeTypes(const std::string& text);

    std::map<std::string, std::string, std::less<>> exact_;
    std::map<std::string, std::string, std::less<>> lowerCase_;
};

// The type for an extension from the table with the host's databases, read
// at the first call.
std::string TypeByExtension(std::string_view extension);

}  // namespace platform::http
