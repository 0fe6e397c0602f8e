// The small standard answers: a plain-text error, 404, a redirect.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::http {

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

}  // namespace platform::http
