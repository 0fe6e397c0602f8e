// libFuzzer entry: the Range header parser.
#include "fuzz/dodozadi/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dodozadi::fuzz::ParseRanges(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
