/*
 * Gathers bytes in a fixed array and passes them to the sink when it is full; once the sink has
 * failed, it is not written to again.
 */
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
        if (error_) return Fail(*error_);
        // With 4000 bytes held and 200 to add, 96 fill the buffer and the other 104 follow after
        // the flush.
        size_t n = std::min(bytes.size(), kSize - used_);
        std::memcpy(bytes_.data() + used_, bytes.data(), n);
        used_ += n;
        offset_ += n;
        bytes.remove_prefix(n);
        if (used_ == kSize) {
            if (auto flushed = Flush(); !flushed) return flushed;
        }
    }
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
