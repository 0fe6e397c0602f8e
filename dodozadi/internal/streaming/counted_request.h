// How a request is counted in Conns.
#pragma once

#include "dodozadi/internal/streaming/wait_group.h"
#include "platform/http/response_writer.h"

namespace dodozadi::streaming {

// Adds the request to Conns and leaves it on every way out of the scope,
// failures and exceptions included, so a graceful stop never waits forever.
// Leaving finishes the answer first: a graceful stop that was waiting for the
// count exits right after, and must not cut an answer's last bytes.
class CountedRequest {
public:
    CountedRequest(platform::http::ResponseWriter& w, waitGroup& conns) : w_(w), conns_(conns) { conns_.Add(1); }
    ~CountedRequest() {
        w_.Finish();
        conns_.Done();
    }
    CountedRequest(const CountedRequest&) = delete;
    CountedRequest& operator=(const CountedRequest&) = delete;

private:
    platform::http::ResponseWriter& w_;
    waitGroup& conns_;
};

}  // namespace dodozadi::streaming
