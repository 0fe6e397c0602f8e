// An uploaded ".md5" or ".sha1" file must agree with the artifact beside it
// (repoHandler::verifyChecksum). The upload is checked before it takes its
// place, so a rejected checksum never replaces what was stored.
#pragma once

#include <string>

#include "jarvault/logger.h"

namespace jarvault {

// True when fullPath is no checksum file, when its artifact cannot be read,
// or when the content uploaded for it (readable at uploadedPath) agrees with
// the artifact.
bool checksumAgrees(const std::string& fullPath, const std::string& uploadedPath, jarvault::logger& logger);

}  // namespace jarvault
