/*
 * Routes a request by exact lookup of its path, once the cases that need no handler are answered.
 * ServeHTTP first settles the "*" target, then redirects a path that cleaning would change, so
 * that, CONNECT aside, the lookup sees only clean paths. The table has no lock, so routes are
 * registered before serving starts.
 */
#include "platform/http/routing/router.h"

#include <utility>

#include "platform/http/routing/replies.h"
#include "platform/http/routing/url_path.h"

namespace platform::http {

namespace {

// The path a request is routed by: rooted, lexically clean, keeping a
// trailing slash that it had.
std::string RoutingPath(std::string_view path) {
    std::string rooted = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    bool trailingSlash = rooted.ends_with('/');
    std::string cleaned = CleanPath(std::move(rooted));
    // CleanPath has dropped the trailing slash: "a//b/" is rooted to "/a//b/", cleaned to "/a/b"
    // and ends as "/a/b/". The root already ends in one.
    if (trailingSlash && cleaned != "/") cleaned += '/';
    return cleaned;
}

bool AtLeastHttp11(const Request& r) { return r.ProtoMajor > 1 || (r.ProtoMajor == 1 && r.ProtoMinor >= 1); }

}  // namespace

void Router::Handle(const std::string& pattern, Handler handler) { routes_[pattern] = std::move(handler); }

void Router::ServeHTTP(ResponseWriter& w, Request& r) const {
    if (r.Target == "*") {
        if (r.Method == "OPTIONS") {
            w.Header().Set("Content-Length", "0");
            w.WriteHeader(200);
            return;
        }
        if (AtLeastHttp11(r)) w.Header().Set("Connection", "close");
        w.WriteHeader(400);
        return;
    }
    // CONNECT is routed by its path as received; a host:port target has none.
    if (r.Method != "CONNECT") {
        std::string cleaned = RoutingPath(r.Path);
        if (cleaned != r.Path) {
            std::string location = EscapePath(cleaned);
            if (!r.RawQuery.empty()) location += "?" + r.RawQuery;
            Redirect(w, r, location, 301);
            return;
        }
    }
    if (!r.Path.empty()) {
        auto route = routes_.find(r.Path);
        if (route == routes_.end()) route = routes_.find("/");
        if (route != routes_.end()) {
            route->second(w, r);
            return;
        }
    }
    NotFound(w, r);
}

Handler Router::AsHandler() const {
    // The handler holds a pointer to this router, which must outlive it and stay in place.
    return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

}  // namespace platform::http
