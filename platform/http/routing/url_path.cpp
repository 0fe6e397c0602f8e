#include <vector>

#include "platform/http/routing/url_path.h"

namespace platform::http {

std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    bool rooted = path.front() == '/';
    std::vector<std::string_view> elements;
    size_t leadingParents = 0;  // ".." that climb above a relative start
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(start, end - start);
        start = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (elements.size() > leadingParents) elements.pop_back();
            else if (!rooted) {
                elements.push_back(element);
                ++leadingParents;
            }
            continue;
        }
        elements.push_back(element);
    }
    std::string cleaned = rooted ? "/" : "";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) cleaned += '/';
        cleaned += elements[i];
    }
    return cleaned.empty() ? "." : cleaned;
}

std::string EscapePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(path.size());
    for (char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-_.~$&+,/:;=@").find(c) != std::string_view::npos;
        if (keep) {
            escaped += c;
        } else {
            auto byte = static_cast<unsigned char>(c);
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

}  // namespace platform::http
