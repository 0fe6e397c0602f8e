// libFuzzer entry: the /login, /live and /ready request paths with harmless stand-ins.
#include "fuzz/dodozadi_endpoints/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dodozadi::fuzz::EndpointRequest(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
