// How a request counted in Conns leaves it.
#pragma once

#include "dodozadi/internal/streaming/wait_group.h"
#include "platform/http/response_writer.h"

namespace dodozadi::streaming {

// Finishes the answer before leaving Conns: a graceful stop that was waiting
// for the count exits right after, and must not cut an answer's last bytes.
inline void leaveConns(platform::http::ResponseWriter& w, waitGroup& conns) {
    w.Finish();
    conns.Done();
}

}  // namespace dodozadi::streaming
