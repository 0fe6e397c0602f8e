/*
 * Feeds each libFuzzer input, unchanged, to the flag parsing checks.
 */
#include "fuzz/flags/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::flags::fuzz::ParseFlags(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
