// The exact-path router.
#pragma once

#include <map>
#include <string>

#include "platform/http/handler.h"

namespace platform::http {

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
