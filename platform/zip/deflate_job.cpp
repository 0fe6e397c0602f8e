/*
 * Checksums a job's uncompressed input and deflates it as its kind asks.
 */
#include "platform/zip/deflate_job.h"

#include <libdeflate.h>

namespace platform::zip {

void DeflateJob::Run(Encoder& encoder) {
    crc = libdeflate_crc32(0, input.data(), input.size());
    switch (kind) {
        case Kind::None: status = {}; break;
        case Kind::Whole: status = encoder.DeflateWhole(input, output); break;
        case Kind::Block: status = encoder.DeflateBlock(dictionary, input, last, output); break;
    }
    inputSize = input.size();
    // Swapping frees the memory, which clear() may keep; the size is saved first because input is
    // empty afterwards.
    std::string().swap(input);
    std::string().swap(dictionary);
}

}  // namespace platform::zip
