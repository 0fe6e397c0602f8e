// The counter seam shared by the handlers (Conns) and the pump (Routines):
// add, done, and wait until the count is zero.
#pragma once

#include "platform/sync/wait_group.h"

namespace dodozadi::streaming {

class waitGroup {
public:
    virtual ~waitGroup() = default;
    virtual void Add(int delta) = 0;
    virtual void Done() = 0;
    virtual void Wait() = 0;
};

// A waitGroup over the platform's counter.
class SyncWaitGroup : public waitGroup {
public:
    void Add(int delta) override { counter_.Add(delta); }
    void Done() override { counter_.Done(); }
    void Wait() override { counter_.Wait(); }

private:
    platform::sync::WaitGroup counter_;
};

}  // namespace dodozadi::streaming
