#include <climits>
#include <string>

#include <zlib.h>

#include "platform/zip/encoder.h"

namespace platform::zip {
namespace {

class ZlibEncoder final : public Encoder {
public:
    explicit ZlibEncoder(int level) : level_(level) {}
    ~ZlibEncoder() override {
        if (initialised_) deflateEnd(&stream_);
    }
    ZlibEncoder(const ZlibEncoder&) = delete;
    ZlibEncoder& operator=(const ZlibEncoder&) = delete;

    Status Reset() override {
        // The state is made on first use and reset for every later stream,
        // which keeps its allocations.
        int rc = initialised_ ? deflateReset(&stream_)
                              : deflateInit2(&stream_, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) return Failure("deflate init", rc);
        initialised_ = true;
        return {};
    }

    Result<Progress> Compress(std::string_view input, std::span<char> output) override {
        return Step(input, output, Z_NO_FLUSH);
    }

    Result<Progress> Finish(std::span<char> output) override { return Step({}, output, Z_FINISH); }

private:
    Result<Progress> Step(std::string_view input, std::span<char> output, int flush) {
        // zlib counts in unsigned int: hand it at most that much per call.
        size_t inputSize = std::min<size_t>(input.size(), UINT_MAX);
        size_t outputSize = std::min<size_t>(output.size(), UINT_MAX);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(inputSize);
        stream_.next_out = reinterpret_cast<Bytef*>(output.data());
        stream_.avail_out = static_cast<uInt>(outputSize);
        int rc = deflate(&stream_, flush);
        // Z_BUF_ERROR only says that no progress was possible this call.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Failure("deflate", rc);
        return Progress{inputSize - stream_.avail_in, outputSize - stream_.avail_out, rc == Z_STREAM_END};
    }

    std::unexpected<Error> Failure(const char* what, int rc) const {
        return Fail(std::string("zip: ") + what + ": " + (stream_.msg ? stream_.msg : "zlib error " + std::to_string(rc)));
    }

    int level_;
    bool initialised_ = false;
    z_stream stream_{};
};

}  // namespace

std::unique_ptr<Encoder> NewZlibEncoder(int level) { return std::make_unique<ZlibEncoder>(level); }

}  // namespace platform::zip
