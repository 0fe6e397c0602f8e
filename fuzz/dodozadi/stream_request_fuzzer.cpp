// libFuzzer entry: the /stream request path with harmless stand-ins.
#include "fuzz/dodozadi/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dodozadi::fuzz::StreamRequest(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
