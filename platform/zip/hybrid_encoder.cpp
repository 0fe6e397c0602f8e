#include <libdeflate.h>
#include <zlib.h>

#include <climits>

#include "platform/zip/encoder.h"

namespace platform::zip {
namespace {

constexpr int kWholeLevel = 6;  // libdeflate's scale, 1 to 12
constexpr int kBlockLevel = 5;  // zlib's scale, 1 to 9

class HybridEncoder final : public Encoder {
public:
    ~HybridEncoder() override {
        if (compressor_) libdeflate_free_compressor(compressor_);
        if (streamReady_) deflateEnd(&stream_);
    }

    Status DeflateWhole(std::string_view input, std::string& output) override {
        // Made on first use: a bundle of large files never needs it.
        if (!compressor_ && !(compressor_ = libdeflate_alloc_compressor(kWholeLevel))) {
            return Fail("zip: cannot allocate the deflate compressor");
        }
        // The output is written in place, without first clearing its bound.
        size_t size = 0;
        output.resize_and_overwrite(
            libdeflate_deflate_compress_bound(compressor_, input.size()), [&](char* bytes, size_t bound) {
                size = libdeflate_deflate_compress(compressor_, input.data(), input.size(), bytes, bound);
                return size;
            });
        // The bound always suffices; 0 would mean it did not.
        if (size == 0) return Fail("zip: deflate output larger than its bound");
        return {};
    }

    Status DeflateBlock(std::string_view dictionary, std::string_view input, bool last, std::string& output) override {
        // Blocks are at most a few hundred KiB, well within zlib's unsigned counts.
        if (input.size() > UINT_MAX / 2 || dictionary.size() > UINT_MAX) return Fail("zip: deflate block too large");
        int rc = streamReady_ ? deflateReset(&stream_)
                              : deflateInit2(&stream_, kBlockLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) return Failure("deflate init", rc);
        streamReady_ = true;
        if (!dictionary.empty()) {
            rc = deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(dictionary.data()),
                                      static_cast<uInt>(dictionary.size()));
            if (rc != Z_OK) return Failure("deflate dictionary", rc);
        }
        int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        // The bound covers a finished stream; a sync flush adds an empty
        // stored block. Should it still not fit, the output grows. It is
        // written in place, without first clearing the room.
        size_t produced = 0;
        for (size_t room = deflateBound(&stream_, input.size()) + 16;; room *= 2) {
            output.resize_and_overwrite(room, [&](char* bytes, size_t size) {
                stream_.next_out = reinterpret_cast<Bytef*>(bytes + produced);
                stream_.avail_out = static_cast<uInt>(size - produced);
                rc = deflate(&stream_, flush);
                produced = size - stream_.avail_out;
                return produced;
            });
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Failure("deflate", rc);
            bool complete = last ? rc == Z_STREAM_END : stream_.avail_out > 0;
            if (complete) return {};
        }
    }

private:
    std::unexpected<Error> Failure(const char* what, int rc) const {
        return Fail(std::string("zip: ") + what + ": " +
                    (stream_.msg ? stream_.msg : "zlib error " + std::to_string(rc)));
    }

    libdeflate_compressor* compressor_ = nullptr;
    z_stream stream_{};
    bool streamReady_ = false;
};

}  // namespace

std::unique_ptr<Encoder> NewHybridEncoder() { return std::make_unique<HybridEncoder>(); }

}  // namespace platform::zip
