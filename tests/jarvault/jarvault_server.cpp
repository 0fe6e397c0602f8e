/*
 * Starts the program under test as a child process and speaks HTTP to it over raw connections, so
 * tests control the exact request text. The constructor settles root and port, which later
 * requests and file checks rely on. Each request is built as text, sent on a new connection and
 * answered by one response.
 */
#include "tests/jarvault/jarvault_server.h"

#include <dirent.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace jarvault::test {

std::string ProgramPath() { return std::string(KZR_BINARY_DIR) + "/jarvault"; }

std::string RequestText(const std::string& method, const std::string& target, const Headers& headers,
                        const std::string& body) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    // An empty PUT still gets "Content-Length: 0", while a GET without a body gets no length
    // header.
    if (!body.empty() || method == "PUT") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// root_ may be derived from dir_, so dir_ has to stay declared before it in the class.
JarvaultServer::JarvaultServer(std::vector<std::string> extraArgs, const std::string& root,
                               std::vector<std::string> launcher)
    : root_(root.empty() ? dir_.File("root") : root) {
    auto started = kzr::test::StartOnFreePort([&](int port) {
        std::vector<std::string> argv = launcher;
        argv.insert(argv.end(), {ProgramPath(), "-port", std::to_string(port), "-dir", root_, "-log", "3"});
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        return std::make_unique<kzr::test::ChildProcess>(argv);
    });
    port_ = started.port;
    process_ = std::move(started.process);
}

kzr::test::RawResponse JarvaultServer::Send(const std::string& method, const std::string& target,
                                            const Headers& headers, const std::string& body) {
    kzr::test::RawConnection connection(port_);
    EXPECT_TRUE(connection.Send(RequestText(method, target, headers, body)));
    // A HEAD response can announce a length yet carries no body, so the reader must be told not to
    // wait for one.
    return connection.ReadResponse(method == "HEAD");
}

std::vector<std::string> DirectoryNames(const std::string& path) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as an empty one.
    if (DIR* directory = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(directory)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(directory);
    }
    // readdir promises no order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace jarvault::test
