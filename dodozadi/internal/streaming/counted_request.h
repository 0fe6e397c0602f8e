// How a request is counted in Conns.
#pragma once

#include "dodozadi/internal/streaming/wait_group.h"

namespace dodozadi::streaming {

// Adds the request to Conns and leaves it on every way out of the scope,
// failures and exceptions included, so a graceful stop never waits forever.
// The answer's last bytes leave after the handler returns, so a graceful stop
// waits for them too (Server::AwaitAnswers) before the process exits.
class CountedRequest {
public:
    explicit CountedRequest(waitGroup& conns) : conns_(conns) { conns_.Add(1); }
    ~CountedRequest() { conns_.Done(); }
    CountedRequest(const CountedRequest&) = delete;
    CountedRequest& operator=(const CountedRequest&) = delete;

private:
    waitGroup& conns_;
};

}  // namespace dodozadi::streaming
