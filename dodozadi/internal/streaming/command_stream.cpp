#include "dodozadi/internal/streaming/command_stream.h"

#include "dodozadi/internal/streaming/depot_env.h"
#include "dodozadi/internal/streaming/dodozadi.h"
#include "dodozadi/internal/streaming/request_handler.h"
#include "platform/http/handler.h"
#include "platform/process/command.h"
#include "platform/sync/background_thread.h"
#include "platform/sync/pipe.h"

namespace dodozadi::streaming {

std::vector<std::string> commandArguments(const std::vector<std::string>& command,
                                          const std::optional<Range>& range) {
    std::vector<std::string> arguments(command.begin() + 1, command.end());
    if (range) {
        std::vector<std::string> window = {"--offset", std::to_string(range->Start), "--size",
                                           std::to_string(range->Length)};
        auto at = arguments.empty() ? arguments.end() : arguments.begin() + 1;
        arguments.insert(at, window.begin(), window.end());
    }
    return arguments;
}

void RequestHandler::streamCommand(ResponseWriter& w, Request& r, const std::vector<std::string>& command,
                                   const std::optional<Range>& range) {
    auto [output, outputWriter] = platform::sync::MakePipe();

    // Not tied to the request's context: the program always runs to its end.
    platform::process::Command program(command.front(), commandArguments(command, range));
    program.Env = depotRequestEnvironment(r.Headers.Get("X-VXTICKET"), r.FormValue("vxuser"));
    program.Stdout = outputWriter.get();
    program.Stderr = &Logger;

    SyncWaitGroup routines;
    Dodozadi pump{w, *output, routines, r, Logger};
    routines.Add(1);
    // A small stack: many streams may run at once.
    auto pumpThread = platform::sync::BackgroundThread::Start([&pump] { pump.Stream(); });
    if (!pumpThread) {
        // Out of threads: the program is not started, since nothing could read its output.
        routines.Done();
        platform::http::Error(w, "500 internal server error", 500);
        Logger.Error(pumpThread.error(), &r);
        return;
    }

    if (auto ran = program.Run(); !ran) Logger.Error(ran.error(), &r);
    // Ends the pump's input after the last byte the program wrote.
    (void)outputWriter->Close();
    routines.Wait();
    pumpThread->Join();
}

}  // namespace dodozadi::streaming
