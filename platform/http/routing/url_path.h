// URL paths: lexical cleaning and escaping.
#pragma once

#include <string>
#include <string_view>

namespace platform::http {

// Lexical path cleaning: one slash for runs, "." dropped, ".." removes the
// element before it ("/.." is "/"), no trailing slash, "" gives ".". Cleans
// the text it is given in place: a caller that has the path as a string of
// its own moves it in and pays no copy.
std::string CleanPath(std::string path);

// Percent-encodes a path for use in a URL path (keeps "/").
std::string EscapePath(std::string_view path);

}  // namespace platform::http
