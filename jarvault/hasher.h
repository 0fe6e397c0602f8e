// MD5 and SHA-1 digests of files for checksum verification (OpenSSL EVP).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace jarvault {

// A running digest; each Hasher is used for one file.
class Hasher {
public:
    explicit Hasher(const EVP_MD* algorithm);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void Update(std::string_view data);
    // Lower-case hexadecimal digest of everything fed in; ends the digest.
    std::string FinishHex();
    // Length of the hexadecimal digest: twice the digest size.
    size_t HexLength() const;

private:
    EVP_MD_CTX* context_;
};

// From the last "." of the last element of path to its end; empty without one.
std::string_view extensionOf(std::string_view path);

// True for ".md5" and ".sha1" (case-sensitive), the checksum files that are verified.
bool isChecksumExtension(std::string_view extension);

// A fresh digest for a checksum extension; nullptr otherwise.
std::unique_ptr<Hasher> getHasher(std::string_view extension);

// At most size bytes from the start of the file, read with a single read;
// empty when the file cannot be opened or read or is empty.
std::string readFileChecksum(const std::string& fullPath, size_t size);

// Hex digest of the whole file streamed through hasher; empty when the file
// cannot be opened or read to its end.
std::string calculateFileChecksum(const std::string& fullPath, Hasher& hasher);

}  // namespace jarvault
