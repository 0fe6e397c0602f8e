// Serving one file or directory of the local file system for GET and HEAD:
// content type, Last-Modified, RFC 9110 preconditions, single and multipart
// ranges, index.html and an HTML directory listing.
#pragma once

#include <string>

#include "platform/http/handler.h"

namespace platform::http {

// Serves the file or directory at fsPath for request r (whose Path is the
// clean URL path naming it).
void ServeFile(ResponseWriter& w, Request& r, const std::string& fsPath);

}  // namespace platform::http
