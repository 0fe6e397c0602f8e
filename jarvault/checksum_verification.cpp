// repoHandler::verifyChecksum: an uploaded ".md5" or ".sha1" file must agree
// with the artifact beside it.
#include "jarvault/hasher.h"
#include "jarvault/repo_handler.h"

namespace jarvault {

namespace {

// From the last "." of the last element to the end; empty without one.
std::string_view extensionOf(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        if (path[i - 1] == '/') break;
        if (path[i - 1] == '.') return path.substr(i - 1);
    }
    return {};
}

}  // namespace

bool repoHandler::verifyChecksum(const std::string& fullPath) const {
    std::string_view extension = extensionOf(fullPath);
    auto hasher = getHasher(extension);
    if (!hasher) return true;
    size_t hexLength = hasher->HexLength();
    logger.logDebug("Checking %s size %d", extension, hexLength);

    std::string targetPath = fullPath.substr(0, fullPath.size() - extension.size());
    std::string givenHex = readFileChecksum(fullPath, hexLength);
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
