// The real dodozadi program listening on a free port of 127.0.0.1, with helpers
// to send it requests over real sockets and to read its log back.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_util.h"

namespace dodozadi::streaming::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=2" with names and values percent-encoded.
std::string EncodeQuery(const Fields& fields);

// A request as sent on the wire: method, target, extra header lines, body.
std::string RawRequest(std::string_view method, std::string_view target, std::string_view headers = "",
                       std::string_view body = "");

// Path of a command script under tests/support/commands.
std::string CommandScript(std::string_view name);

// The folder of the vx stand-in (see tests/support/vx), for the service's PATH.
std::string VxStandinDir();

class DodozadiService {
public:
    // env: extra "NAME=value" entries for the service; flags: added after
    // -port and -host; launcher: a program and its arguments that run the
    // service's command line (for instance to start it as another user).
    explicit DodozadiService(std::vector<std::string> env = {}, std::vector<std::string> flags = {},
                             std::vector<std::string> launcher = {});

    int Port() const { return port_; }
    kzr::test::ChildProcess& Process() { return *process_; }

    // One request on a fresh connection; head: the request is a HEAD. Returns
    // once the request's handler has finished, so its log is complete.
    kzr::test::RawResponse Send(std::string_view request, bool head = false);
    kzr::test::RawResponse Get(std::string_view target, std::string_view headers = "");

    // The text of every log entry line (prefix, date and time removed), in order.
    std::vector<std::string> Entries() const;
    // Waits until the log holds this text (a whole entry or part of one).
    bool WaitForLog(std::string_view text);
    // Every entry that starts with "ERROR".
    std::vector<std::string> Errors() const;

private:
    int port_;
    std::unique_ptr<kzr::test::ChildProcess> process_;
};

}  // namespace dodozadi::streaming::testing
