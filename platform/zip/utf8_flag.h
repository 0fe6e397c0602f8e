// Whether an entry name gets general purpose flag bit 11 (name in UTF-8).
#pragma once

#include <string_view>

namespace platform::zip {

// True when the name is valid UTF-8 and holds a character that readers could
// take for another code page: below 0x20, above 0x7D, or the backslash.
// Plain printable ASCII and invalid UTF-8 both stay unmarked.
bool NeedsUtf8Flag(std::string_view name);

}  // namespace platform::zip
