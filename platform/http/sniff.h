// Content type from the first up to 512 bytes (WHATWG MIME sniffing).
#pragma once

#include <string>
#include <string_view>

namespace platform::http {

inline constexpr size_t kSniffLength = 512;

std::string DetectContentType(std::string_view data);

}  // namespace platform::http
