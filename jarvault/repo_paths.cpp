/*
 * Maps the path of a request onto a path under the repository root and splits paths at their last
 * slash, working on the text alone.
 */
#include "jarvault/repo_paths.h"

#include <utility>

#include "platform/http/handler.h"
#include "platform/http/routing/url_path.h"

namespace jarvault {

std::string relativePath(std::string_view urlPath) {
    return std::string(urlPath.empty() ? urlPath : urlPath.substr(1));
}

std::string fullPath(std::string_view root, std::string_view relative) {
    std::string joined;
    joined.reserve(root.size() + 1 + relative.size());
    joined += root;
    // An empty root adds no slash, so "a/b" stays relative instead of becoming "/a/b".
    if (!joined.empty() && !relative.empty()) joined += '/';
    joined += relative;
    return platform::http::CleanPath(std::move(joined));
}

std::string parentDirectory(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // The slash is kept, so the parent of "/a" is "/".
    return platform::http::CleanPath(std::string(path.substr(0, slash + 1)));
}

std::string_view baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace jarvault
