// Fuzzes the decoding of stored documents into bundle records (see targets.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/db/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dodozadi::streaming::db::fuzz::RecordDecoding(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
