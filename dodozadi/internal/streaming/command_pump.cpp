#include "dodozadi/internal/streaming/command_pump.h"

#include "dodozadi/internal/streaming/dodozadi.h"
#include "dodozadi/internal/streaming/wait_group.h"
#include "platform/http/handler.h"
#include "platform/http/routing/replies.h"
#include "platform/sync/background_thread.h"
#include "platform/sync/pipe.h"

namespace dodozadi::streaming {

void pumpCommand(platform::http::ResponseWriter& w, const platform::http::Request& r, Logger& logger,
                 platform::process::Command& command, StandardError standardError) {
    // The command is about to be waited for, which the event loop cannot
    // see: asking for the context takes the handler off the loop. When no
    // thread can be had for that, the command is not started, since its
    // wait would hold up the loop's other connections.
    const auto& context = r.Context();
    if (auto unavailable = context ? context->Err() : std::nullopt;
        unavailable && unavailable->Is(platform::ErrorKind::Exhausted)) {
        platform::http::ErrorReply(w, "500 internal server error", 500);
        logger.Error(*unavailable, &r);
        return;
    }
    auto [output, outputWriter] = platform::sync::MakePipe();
    command.Stdout = outputWriter.get();
    // One sink for both streams makes one OS pipe, which keeps the order of writes.
    if (standardError == StandardError::IntoResponse) {
        command.Stderr = outputWriter.get();
    } else {
        command.Stderr = &logger;
    }

    SyncWaitGroup routines;
    Dodozadi pump{w, *output, routines, r, logger};
    routines.Add(1);
    // A small stack: many streams may run at once.
    auto pumpThread = platform::sync::BackgroundThread::Start([&pump] { pump.Stream(); });
    if (!pumpThread) {
        // Out of threads: the command is not started, since nothing could read its output.
        routines.Done();
        platform::http::ErrorReply(w, "500 internal server error", 500);
        logger.Error(pumpThread.error(), &r);
        return;
    }

    if (auto ran = command.Run(); !ran) logger.Error(ran.error(), &r);
    // Ends the pump's input after the last byte the command wrote.
    (void)outputWriter->Close();
    routines.Wait();
    pumpThread->Join();
}

}  // namespace dodozadi::streaming
