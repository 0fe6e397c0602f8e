// libFuzzer entry: Maven's version order and the metadata texts over names of a directory.
#include "fuzz/jarvault/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    jarvault::fuzz::MavenMetadata(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
