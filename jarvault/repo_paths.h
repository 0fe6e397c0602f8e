// Mapping of request paths onto the repository tree.
#pragma once

#include <string>
#include <string_view>

namespace jarvault {

// The decoded URL path without its leading "/".
std::string relativePath(std::string_view urlPath);

// root and relative joined with "/" and cleaned lexically ("." when empty).
std::string fullPath(std::string_view root, std::string_view relative);

// The directory that holds path: everything before its last "/", cleaned;
// "." when there is no "/".
std::string parentDirectory(std::string_view path);

// The last element of path (after its last "/").
std::string_view baseName(std::string_view path);

// File-system calls take C strings, which would silently end a name at a NUL
// byte; such names are refused instead.
inline bool holdsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace jarvault
