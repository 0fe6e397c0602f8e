/*
 * Hands every libFuzzer input to the date round-trip check.
 */
#include "fuzz/http/date_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::http::fuzz::ParseDate(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
