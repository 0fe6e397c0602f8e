// Removal of a file or a whole directory tree for DELETE.
#pragma once

#include <string>

#include "platform/io/error.h"

namespace jarvault {

// Removes path and, for a directory, everything below it, without following
// symbolic links. A missing path counts as removed; "." is refused as an
// invalid argument. Removes what it can and returns the first error.
platform::Status removeTree(const std::string& path);

}  // namespace jarvault
