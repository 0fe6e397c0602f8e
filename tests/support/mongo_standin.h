// A mongo_standin process for one test or suite: serves the given seed lines
// on a free port of 127.0.0.1 and is killed with its owner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace dodozadi::streaming::db::test {

class MongoStandin {
public:
    // seed: lines "<collection>\t<extended JSON>"; flags: extra command-line flags.
    explicit MongoStandin(const std::string& seed, std::vector<std::string> flags = {});

    bool Ready() const { return port_ > 0; }
    std::string Uri() const { return "mongodb://127.0.0.1:" + std::to_string(port_); }
    // Waits until the stand-in has logged text (it must run with --log).
    bool WaitForLog(const std::string& text) { return process_->WaitForOutput(text); }

private:
    kzr::test::ScopedTempDir dir_;
    std::unique_ptr<kzr::test::ChildProcess> process_;
    int port_ = 0;
};

// The address of a port held bound without listening for the whole run, so
// no MongoDB ever answers there.
std::string UnreachableMongoUri();

}  // namespace dodozadi::streaming::db::test
