#include "platform/http/routing/url_path.h"

#include <algorithm>

namespace platform::http {

std::string CleanPath(std::string path) {
    if (path.empty()) return ".";
    const bool rooted = path[0] == '/';
    const size_t size = path.size();
    // One pass in place: the text is read at `read` and the clean path written
    // at `write`, which never passes it, since cleaning only drops bytes (a
    // written separator stands for one that was read). `floor` is where a
    // ".." can no longer remove an element: the root, or leading ".." of a
    // relative path.
    size_t read = rooted ? 1 : 0, write = read, floor = read;
    auto elementEndsAt = [&](size_t at) { return at == size || path[at] == '/'; };
    while (read < size) {
        if (path[read] == '/' || (path[read] == '.' && elementEndsAt(read + 1))) {
            ++read;
        } else if (path[read] == '.' && path[read + 1] == '.' && elementEndsAt(read + 2)) {
            read += 2;
            if (write > floor) {
                --write;
                while (write > floor && path[write] != '/') --write;
            } else if (!rooted) {
                if (write > 0) path[write++] = '/';
                path[write++] = '.';
                path[write++] = '.';
                floor = write;
            }
        } else {
            if (write != (rooted ? 1 : 0)) path[write++] = '/';
            size_t end = std::min(path.find('/', read), size);
            // Nothing moves while the path is clean so far.
            if (write != read) std::copy(path.begin() + read, path.begin() + end, path.begin() + write);
            write += end - read;
            read = end;
        }
    }
    if (write == 0) return ".";
    path.resize(write);
    return path;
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
