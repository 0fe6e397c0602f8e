// libFuzzer entry: the tagged print to zip converter.
#include "fuzz/zip/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zip_fuzz::VxPrintZipWriter(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
