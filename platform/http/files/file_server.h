// Serving one file or directory of the local file system for GET and HEAD:
// content type, Last-Modified, RFC 9110 preconditions, single and multipart
// ranges, index.html and an HTML directory listing.
#pragma once

#include <string>

#include "platform/http/files/open_file_cache.h"
#include "platform/http/handler.h"

namespace platform::http {

// Serves the file or directory at fsPath for request r (whose Path is the
// clean URL path naming it); with openFiles, a regular file is opened
// through it.
void ServeFile(ResponseWriter& w, Request& r, const std::string& fsPath, OpenFileCache* openFiles = nullptr);

}  // namespace platform::http
