// What the server tells of each request once its answer has ended, for
// access logs and metrics.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace platform::http {

struct RequestRecord {
    std::string_view remoteAddr{};
    std::string_view method{};
    std::string_view rawPath{};  // escaped form as received, without the query
    std::string_view kind{};     // what the handler named the request (Request::SetKind), or ""
    int status = 0;              // 0 when the handler failed before any answer
    uint64_t bytesSent = 0;      // body bytes (none for HEAD)
    uint64_t bytesReceived = 0;  // body bytes read
    std::chrono::steady_clock::duration duration{};
};

// Called on the thread that finished the request: keep it short and thread safe.
using RequestObserver = std::function<void(const RequestRecord&)>;

}  // namespace platform::http
