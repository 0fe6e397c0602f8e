#include "dodozadi/internal/streaming/login_handler.h"

#include "dodozadi/internal/streaming/command_pump.h"
#include "dodozadi/internal/streaming/counted_request.h"
#include "dodozadi/internal/streaming/depot_env.h"
#include "dodozadi/internal/streaming/metrics.h"
#include "platform/http/forms/form.h"
#include "platform/http/handler.h"
#include "platform/http/routing/replies.h"
#include "platform/process/command.h"

namespace dodozadi::streaming {

namespace {

// Refuses a request without a usable form or user, otherwise runs the login.
void loginOrRefuse(LoginHandler& handler, platform::http::ResponseWriter& w, platform::http::Request& r) {
    if (const auto& form = r.ParseForm(); form.error) {
        platform::http::ErrorReply(w, "Bad request", 400);
        handler.Logger.Error(*form.error, &r);
        return;
    }
    std::string user = r.FormValue("user");
    if (user.empty()) {
        platform::http::ErrorReply(w, "Bad request", 400);
        handler.Logger.Error("No user param given", &r);
        return;
    }
    handler.streamCommand(w, r, {kDepotClient, "-ztag", "-u", user, "login", "-p"});
}

}  // namespace

void LoginHandler::ServeHTTP(ResponseWriter& w, Request& r) {
    Logger.Print("Serving " + r.RequestURI());
    CountedRequest counted(Conns);
    ActiveStream active(r, "login");
    loginOrRefuse(*this, w, r);
}

void LoginHandler::streamCommand(ResponseWriter& w, Request& r, const std::vector<std::string>& command) {
    // Not tied to the request's context: a caller that goes away does not stop the login.
    platform::process::Command login(command.front(), {command.begin() + 1, command.end()});
    login.Env = depotServiceEnvironment();
    pumpCommand(w, r, Logger, login, StandardError::IntoResponse);
}

}  // namespace dodozadi::streaming
