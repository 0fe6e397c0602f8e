/*
 * Sorts a request target by shape: "*" first, then a leading slash, then the CONNECT method, and
 * whatever is left must parse as an absolute URI. CONNECT fills only host, and the origin form
 * leaves host empty.
 */
#include "platform/http/request_target.h"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

namespace platform::http {

namespace {

Result<RequestTarget> OriginForm(std::string_view target) {
    RequestTarget parts;
    size_t question = target.find('?');
    // Without a "?" the count is npos, which takes the whole target. "/a%20b?x=1" gives rawPath
    // "/a%20b", rawQuery "x=1" and path "/a b".
    parts.rawPath = target.substr(0, question);
    if (question != std::string_view::npos) {
        // Tells "/p?" from "/p", as rawQuery is empty for both.
        parts.hasQuery = true;
        parts.rawQuery = target.substr(question + 1);
    }
    auto escaped = boost::urls::make_pct_string_view(parts.rawPath);
    if (!escaped) return Fail("invalid URL escape in " + parts.rawPath);
    parts.path = escaped->decode();
    return parts;
}

Result<RequestTarget> AbsoluteForm(std::string_view target) {
    auto url = boost::urls::parse_uri(target);
    if (!url) return Fail("invalid request URI " + std::string(target));
    RequestTarget parts;
    parts.rawPath = url->encoded_path();
    parts.path = url->path();
    parts.hasQuery = url->has_query();
    parts.rawQuery = url->encoded_query();
    parts.host = url->encoded_host_and_port();
    return parts;
}

}  // namespace

Result<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target) {
    RequestTarget parts;
    if (target == "*") {
        parts.path = parts.rawPath = "*";
        return parts;
    }
    if (target.starts_with('/')) return OriginForm(target);
    if (method == "CONNECT") {
        parts.host = target;
        return parts;
    }
    return AbsoluteForm(target);
}

}  // namespace platform::http
