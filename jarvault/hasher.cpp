/*
 * Picks a digest by file extension and streams a file through it to get lower-case hexadecimal
 * text. getHasher starts the digest, calculateFileChecksum feeds it in chunks and finishes it, and
 * readFileChecksum fetches the stored text to compare with. Both file functions report failure as
 * an empty string.
 */
#include "jarvault/hasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <openssl/evp.h>

#include "platform/io/io.h"

namespace jarvault {

namespace {

constexpr size_t kDigestChunk = 128 * 1024;

}  // namespace

Hasher::Hasher(const EVP_MD* algorithm) : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, algorithm, nullptr) != 1) {
        throw std::runtime_error("digest initialisation failed");
    }
}

Hasher::~Hasher() { EVP_MD_CTX_free(context_); }

void Hasher::Update(std::string_view data) { EVP_DigestUpdate(context_, data.data(), data.size()); }

// Writes the high half of a byte before the low half, so 0xAF becomes "af"; an MD5 digest of 16
// bytes gives 32 characters.
std::string Hasher::FinishHex() {
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

size_t Hasher::HexLength() const { return 2 * static_cast<size_t>(EVP_MD_CTX_get_size(context_)); }

// Scans backwards and stops at the first slash, so "lib.d/file" has no extension and "a.jar.sha1"
// gives ".sha1". The result is a view into path and lives no longer than its text.
std::string_view extensionOf(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        if (path[i - 1] == '/') break;
        if (path[i - 1] == '.') return path.substr(i - 1);
    }
    return {};
}

bool isChecksumExtension(std::string_view extension) { return extension == ".md5" || extension == ".sha1"; }

std::unique_ptr<Hasher> getHasher(std::string_view extension) {
    if (extension == ".md5") return std::make_unique<Hasher>(EVP_md5());
    if (extension == ".sha1") return std::make_unique<Hasher>(EVP_sha1());
    return nullptr;
}

std::string readFileChecksum(const std::string& fullPath, size_t size) {
    auto file = platform::io::File::Open(fullPath, O_RDONLY);
    if (!file) return "";
    std::string text(size, '\0');
    auto result = (*file)->Read(text);
    if (!result.ok()) return "";
    // A file shorter than size leaves unused zero bytes at the end, which would spoil a
    // comparison.
    text.resize(result.count);
    return text;
}

std::string calculateFileChecksum(const std::string& fullPath, Hasher& hasher) {
    auto file = platform::io::File::Open(fullPath, O_RDONLY);
    if (!file) return "";
    std::vector<char> buffer(kDigestChunk);
    for (;;) {
        auto result = (*file)->Read(buffer);
        if (result.error) {
            // The end of the file arrives as an error of its own kind. Another error drops the
            // partial digest, so it cannot pass for that of the whole file.
            if (result.error->Is(platform::ErrorKind::EndOfInput)) break;
            return "";
        }
        hasher.Update(std::string_view(buffer.data(), result.count));
    }
    // An empty file still gives a full-length digest, so an empty string here means failure.
    return hasher.FinishHex();
}

}  // namespace jarvault
