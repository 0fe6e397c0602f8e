// A jarvault process listening on a free port with a temporary repository root, and a
// one-request-per-connection client for it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_util.h"

namespace jarvault::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The repository the tests deploy to and read from; its folder under the
// server's root has the same path.
inline const std::string kRepo = "/org/projects/p/repositories/maven/r";

// The program under test.
std::string ProgramPath();

// "METHOD target HTTP/1.1" with Host, the headers, a Content-Length for a
// non-empty body or a PUT, and the body.
std::string RequestText(const std::string& method, const std::string& target, const Headers& headers = {},
                        const std::string& body = "");

class JarvaultServer {
public:
    // Starts jarvault with "-port <free> -dir <root> -log 3" and then
    // extraArgs, through launcher (a program and its arguments) when given.
    explicit JarvaultServer(std::vector<std::string> extraArgs = {}, const std::string& root = "",
                            std::vector<std::string> launcher = {});

    const std::string& Root() const { return root_; }
    int Port() const { return port_; }
    kzr::test::ChildProcess& Process() { return *process_; }
    std::string Log() const { return process_->Stderr(); }

    kzr::test::RawResponse Send(const std::string& method, const std::string& target, const Headers& headers = {},
                                const std::string& body = "");

private:
    kzr::test::ScopedTempDir dir_;
    std::string root_;
    int port_ = 0;
    std::unique_ptr<kzr::test::ChildProcess> process_;
};

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> DirectoryNames(const std::string& path);

}  // namespace jarvault::test
