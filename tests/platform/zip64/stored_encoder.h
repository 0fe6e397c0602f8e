// A conforming deflate encoder that writes stored blocks (RFC 1951 BTYPE 00):
// archive bytes at copying speed, so a test can push the archive past 4 GiB
// quickly. It plugs into the zip writer's encoder seam.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/zip/encoder.h"

namespace zip64_test {

// Compress puts a five-byte block header in pending_ and then copies that many input bytes
// straight to the output. blockLeft_ counts the bytes the header has promised but not yet
// delivered, so when the output fills mid-block the next call must continue with the unconsumed
// input. Reset clears this state for a new stream.
class StoredEncoder : public platform::zip::Encoder {
public:
    platform::Status Reset() override {
        pending_.clear();
        blockLeft_ = 0;
        finishing_ = false;
        return {};
    }

    platform::Result<Progress> Compress(std::string_view input, std::span<char> output) override {
        Progress progress;
        while (progress.produced < output.size()) {
            // Queued header bytes go out before any data, even when a full output splits them
            // across calls.
            if (!pending_.empty()) {
                progress.produced += TakePending(output.subspan(progress.produced));
            } else if (progress.consumed == input.size()) {
                break;
            } else if (blockLeft_ == 0) {
                // The length field has 16 bits, so 100000 input bytes become blocks of 65535 and
                // 34465.
                blockLeft_ = std::min<size_t>(input.size() - progress.consumed, 65535);
                QueueBlockHeader(blockLeft_, false);
            } else {
                size_t n = std::min({blockLeft_, input.size() - progress.consumed, output.size() - progress.produced});
                std::memcpy(output.data() + progress.produced, input.data() + progress.consumed, n);
                blockLeft_ -= n;
                progress.consumed += n;
                progress.produced += n;
            }
        }
        return progress;
    }

    platform::Result<Progress> Finish(std::span<char> output) override {
        // Compress marks no block as final, so an empty final one ends the stream. It is queued
        // once, however many calls a small output needs: with 3 bytes of room, the first call
        // returns 3 and the second 2, then done.
        if (!finishing_) {
            QueueBlockHeader(0, true);
            finishing_ = true;
        }
        Progress progress;
        progress.produced = TakePending(output);
        progress.done = pending_.empty();
        return progress;
    }

private:
    // BFINAL and BTYPE 00 padded to a byte, then LEN and NLEN.
    void QueueBlockHeader(size_t length, bool final) {
        pending_.push_back(final ? 1 : 0);
        pending_.push_back(static_cast<char>(length & 0xFF));
        pending_.push_back(static_cast<char>(length >> 8));
        pending_.push_back(static_cast<char>(~length & 0xFF));
        pending_.push_back(static_cast<char>((~length >> 8) & 0xFF));
    }

    size_t TakePending(std::span<char> output) {
        size_t n = std::min(pending_.size(), output.size());
        std::memcpy(output.data(), pending_.data(), n);
        pending_.erase(0, n);
        return n;
    }

    std::string pending_;
    size_t blockLeft_ = 0;
    bool finishing_ = false;
};

}  // namespace zip64_test
