// Content type from the first up to 512 bytes (WHATWG MIME sniffing).
#pragma once

#include <string>
#include <string_view>

namespace platform::http {

inline constexpr size_t kSniffLength = 512;

// One of a fixed set of types; the text lives for the whole program.
std::string_view DetectContentType(std::string_view data);

}  // namespace platform::http
