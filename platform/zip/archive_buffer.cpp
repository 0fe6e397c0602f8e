#include "platform/zip/archive_buffer.h"

#include <algorithm>
#include <cstring>

namespace platform::zip {

Status ArchiveBuffer::Failed() const {
    if (error_) return Fail(*error_);
    return {};
}

Status ArchiveBuffer::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        auto space = Space();
        if (!space) return Fail(space.error());
        size_t n = std::min(bytes.size(), space->size());
        std::memcpy(space->data(), bytes.data(), n);
        if (auto committed = Commit(n); !committed) return committed;
        bytes.remove_prefix(n);
    }
    return Failed();
}

Result<std::span<char>> ArchiveBuffer::Space() {
    if (error_) return Fail(*error_);
    return std::span<char>(bytes_.data() + used_, kSize - used_);
}

Status ArchiveBuffer::Commit(size_t n) {
    used_ += n;
    offset_ += n;
    if (used_ == kSize) return Flush();
    return Failed();
}

Status ArchiveBuffer::Flush() {
    if (error_) return Fail(*error_);
    if (used_ == 0) return {};
    auto result = sink_.Write(std::string_view(bytes_.data(), used_));
    used_ = 0;
    if (!result.ok()) {
        error_ = *result.error;
        return Fail(*error_);
    }
    return {};
}

}  // namespace platform::zip
