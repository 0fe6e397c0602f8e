// libFuzzer entry: conditional headers and Range values of a file download.
#include "fuzz/jarvault/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    jarvault::fuzz::RangesAndPreconditions(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
