// repoHandler::verifyChecksum: an uploaded ".md5" or ".sha1" file must agree
// with the artifact beside it. The upload is checked before it takes its
// place, so a rejected checksum never replaces what was stored.
#include "jarvault/hasher.h"
#include "jarvault/repo_handler.h"

namespace jarvault {

bool repoHandler::verifyChecksum(const std::string& fullPath, const std::string& uploadedPath) const {
    std::string_view extension = extensionOf(fullPath);
    auto hasher = getHasher(extension);
    if (!hasher) return true;
    size_t hexLength = hasher->HexLength();
    logger.logDebug("Checking %s size %d", extension, hexLength);

    std::string targetPath = fullPath.substr(0, fullPath.size() - extension.size());
    std::string givenHex = readFileChecksum(uploadedPath, hexLength);
    std::string targetHex = calculateFileChecksum(targetPath, *hasher);
    logger.logDebug("fullPath: %s, hex: %s", fullPath, givenHex);
    logger.logDebug("targetPath: %s, hex: %s", targetPath, targetHex);

    // Without a readable target there is nothing to compare against.
    if (targetHex.empty()) return true;
    if (givenHex == targetHex) {
        logger.logDebug("Checksum matched");
        return true;
    }
    logger.logError("Checksum did not match!");
    return false;
}

}  // namespace jarvault
