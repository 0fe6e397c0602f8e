#include "platform/sync/helper_thread_call.h"

#include "platform/sync/background_thread.h"
#include "platform/sync/event_signal.h"

namespace platform::sync {
namespace {

// Client libraries may go deep (name resolution, TLS); only the pages used
// cost memory.
constexpr size_t kHelperStackSize = 1024 * 1024;

}  // namespace

Status CallOnHelperThread(const std::function<void()>& call) {
    auto done = EventSignal::Create();
    if (!done) return Fail(done.error());
    auto thread = BackgroundThread::Start(
        [&] {
            call();
            done->Raise();
        },
        kHelperStackSize);
    if (!thread) return Fail(thread.error());
    done->Wait();
    thread->Join();
    return {};
}

}  // namespace platform::sync
