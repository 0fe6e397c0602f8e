#include "platform/http/routing/replies.h"

#include "platform/http/handler.h"

namespace platform::http {

void ErrorReply(ResponseWriter& w, std::string_view message, int code) {
    auto& header = w.Header();
    header.Del("Content-Length");
    header.Set("Content-Type", "text/plain; charset=utf-8");
    header.Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(code);
    // One write, so a declared length refuses the whole message or none of it.
    std::string body(message);
    body += '\n';
    w.Write(body);
}

void NotFound(ResponseWriter& w, Request&) { ErrorReply(w, "404 page not found", 404); }

void Redirect(ResponseWriter& w, Request& r, const std::string& location, int code) {
    auto& header = w.Header();
    // A type the caller chose stays, and then no HTML body is made up for it.
    bool hadContentType = header.Has("Content-Type");
    header.Set("Location", location);
    if (!hadContentType && (r.Method == "GET" || r.Method == "HEAD"))
        header.Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(code);
    if (!hadContentType && r.Method == "GET")
        w.Write("<a href=\"" + HtmlEscape(location) + "\">" + std::string(StatusText(code)) + "</a>.\n\n");
}

std::string HtmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&#34;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace platform::http
