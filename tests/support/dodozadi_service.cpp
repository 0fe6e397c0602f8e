/*
 * Runs the service as a child process on a free port, sends it requests and reads its log back
 * from standard output. The constructor builds the command line, keeps the port and the process,
 * and waits for the listening entry, so a test can send at once. Get builds its text with
 * RawRequest and goes through Send, which opens a new connection for each call. Entries recognises
 * log lines by the child's pid and port, and Errors filters what Entries returns.
 */
#include "tests/support/dodozadi_service.h"

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace dodozadi::streaming::testing {
namespace {

std::string percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    // The unsigned type keeps bytes above 127 from turning negative, which std::isalnum does not
    // accept and which would index outside hex below.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // The high four bits give the first digit and the low four the second: '=' is 0x3D and
            // becomes "%3D".
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

std::vector<std::string> serviceArguments(const std::vector<std::string>& launcher, int port,
                                          const std::vector<std::string>& flags) {
    std::vector<std::string> argv = launcher;
    // With an empty launcher the service's own path is argv[0]; otherwise the launcher's program
    // runs and receives that path and the flags as arguments.
    argv.insert(argv.end(),
                {std::string(KZR_BINARY_DIR) + "/dodozadi", "-port=" + std::to_string(port), "-host=127.0.0.1"});
    argv.insert(argv.end(), flags.begin(), flags.end());
    return argv;
}

}  // namespace

std::string EncodeQuery(const Fields& fields) {
    std::string query;
    for (const auto& [name, value] : fields) {
        // Each pair adds at least "=", so query is empty only before the first pair, even if that
        // pair's name and value are both empty.
        if (!query.empty()) query += '&';
        query += percentEncode(name) + "=" + percentEncode(value);
    }
    return query;
}

std::string RawRequest(std::string_view method, std::string_view target, std::string_view headers,
                       std::string_view body) {
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Each line in headers must bring its own "\r\n", since the blank line that ends the header
    // block follows directly.
    request += headers;
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}

std::string CommandScript(std::string_view name) {
    return std::string(KZR_SOURCE_DIR) + "/tests/support/commands/" + std::string(name);
}

std::string VxStandinDir() { return std::string(KZR_BINARY_DIR) + "/tests/support/vx/bin"; }

DodozadiService::DodozadiService(std::vector<std::string> env, std::vector<std::string> flags,
                                 std::vector<std::string> launcher) {
    auto started = kzr::test::StartOnFreePort([&](int port) {
        return std::make_unique<kzr::test::ChildProcess>(serviceArguments(launcher, port, flags), env);
    });
    port_ = started.port;
    process_ = std::move(started.process);
    // The entry comes before listening, so it is there by now; it shows that
    // start-up is past the point where signals are taken over.
    EXPECT_TRUE(process_->WaitForOutput("Listening at 127.0.0.1:" + std::to_string(port_),
                                        kzr::test::ChildProcess::Stream::Stdout))
        << process_->Stderr();
}

// The answer is read before "/settle" goes out, so the two responses can't mix, and the second is
// dropped. Failing to send "/settle" is no test failure, because the service may close the
// connection after its first answer.
kzr::test::RawResponse DodozadiService::Send(std::string_view request, bool head) {
    kzr::test::RawConnection connection(port_);
    EXPECT_TRUE(connection.Send(request));
    kzr::test::RawResponse response = connection.ReadResponse(head);
    // A connection serves its requests one after another, so the answer to a
    // second request (or the close) comes only once the first handler has
    // returned and written all of its log entries.
    if (connection.Send(RawRequest("GET", "/settle"))) (void)connection.ReadResponse();
    return response;
}

kzr::test::RawResponse DodozadiService::Get(std::string_view target, std::string_view headers) {
    return Send(RawRequest("GET", target, headers));
}

std::vector<std::string> DodozadiService::Entries() const {
    // For pid 12 and port 5000 this matches "12 (5000): ", then the date and time; the parentheses
    // around the port are escaped to be literal, and the only group captures the rest.
    const std::regex stamped(std::to_string(process_->Pid()) + " \\(" + std::to_string(port_) +
                             R"(\): \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");
    std::vector<std::string> entries;
    std::istringstream lines(process_->Stdout());
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, stamped)) entries.push_back(match[1]);
    }
    return entries;
}

bool DodozadiService::WaitForLog(std::string_view text) {
    return process_->WaitForOutput(text, kzr::test::ChildProcess::Stream::Stdout);
}

std::vector<std::string> DodozadiService::Errors() const {
    std::vector<std::string> errors;
    for (const auto& entry : Entries()) {
        if (entry.starts_with("ERROR")) errors.push_back(entry);
    }
    return errors;
}

}  // namespace dodozadi::streaming::testing
