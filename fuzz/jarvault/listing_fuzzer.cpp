// libFuzzer entry: escaping of names in a directory listing.
#include "fuzz/jarvault/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    jarvault::fuzz::Listing(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
