// Handlers, the router and the small standard answers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Standard reason phrase ("Not Found"); "" for unknown codes.
std::string StatusText(int code);

// Plain-text error answer: drops Content-Length, sets "Content-Type"
// "text/plain; charset=utf-8" and "X-Content-Type-Options" "nosniff", writes
// the status, then the message and one newline.
void ErrorReply(ResponseWriter& w, std::string_view message, int code);

// 404 "404 page not found".
void NotFound(ResponseWriter& w, Request& r);

// Redirect with the given code to location (used as given). For GET and HEAD
// "Content-Type" is "text/html; charset=utf-8"; GET also gets the body
// "<a href=\"" + escaped location + "\">" + StatusText(code) + "</a>.\n\n".
void Redirect(ResponseWriter& w, Request& r, const std::string& location, int code);

// HTML escaping of &, <, >, " and ' ("&amp;", "&lt;", "&gt;", "&#34;", "&#39;").
std::string HtmlEscape(std::string_view text);

// Lexical path cleaning: one slash for runs, "." dropped, ".." removes the
// element before it ("/.." is "/"), no trailing slash, "" gives ".".
std::string CleanPath(std::string_view path);

// Percent-encodes a path for use in a URL path (keeps "/").
std::string EscapePath(std::string_view path);

// Exact-path router. Paths registered with Handle match exactly, any method; a
// pattern "/" takes every path. Before routing: the "*" target (OPTIONS 200
// with "Content-Length: 0"; otherwise 400 and "Connection: close"), CONNECT
// (host:port target 404; not cleaned), and a 301 to the cleaned path with the
// query kept for unclean paths. Unknown paths: 404 "404 page not found".
class Router {
public:
    void Handle(const std::string& pattern, Handler handler);
    void ServeHTTP(ResponseWriter& w, Request& r) const;
    Handler AsHandler() const;

private:
    std::map<std::string, Handler> routes_;
};

}  // namespace platform::http
