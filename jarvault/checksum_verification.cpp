/*
 * Finds the artifact by cutting the checksum extension off the path, digests it and compares the
 * result with the start of the uploaded file.
 */
#include "jarvault/checksum_verification.h"

#include "jarvault/hasher.h"

namespace jarvault {

bool checksumAgrees(const std::string& fullPath, const std::string& uploadedPath, jarvault::logger& logger) {
    std::string_view extension = extensionOf(fullPath);
    auto hasher = getHasher(extension);
    if (!hasher) return true;
    size_t hexLength = hasher->HexLength();
    logger.logDebug("Checking %s size %d", extension, hexLength);

    // For "a.jar.md5" the extension has four characters, which leaves "a.jar".
    std::string targetPath = fullPath.substr(0, fullPath.size() - extension.size());
    // Reading just the digest's length ignores a newline or file name after it; upper-case digits
    // do not match.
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
