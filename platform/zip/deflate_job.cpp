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
}

void DeflateJob::Clear() {
    kind = Kind::None;
    entry = nullptr;
    first = last = false;
    dictionary.clear();
    input.clear();
    output.clear();
    crc = 0;
    status = {};
}

}  // namespace platform::zip
