#include "tests/support/mongo_standin.h"

#include <gtest/gtest.h>

namespace dodozadi::streaming::db::test {

MongoStandin::MongoStandin(const std::string& seed, std::vector<std::string> flags) {
    std::string seedPath = dir_.File("seed.txt");
    kzr::test::WriteFile(seedPath, seed);
    std::vector<std::string> argv{KZR_BINARY_DIR "/tests/support/mongo/mongo_standin", "--seed", seedPath};
    argv.insert(argv.end(), flags.begin(), flags.end());
    process_ = std::make_unique<kzr::test::ChildProcess>(std::move(argv));
    if (!process_->WaitForOutput("\n", kzr::test::ChildProcess::Stream::Stdout)) {
        ADD_FAILURE() << "mongo_standin did not start: " << process_->Stderr();
        return;
    }
    std::string banner = process_->Stdout();
    // Parses the number after the first space, so a banner "x 4711" gives 4711.
    port_ = std::stoi(banner.substr(banner.find(' ') + 1));
}

std::string UnreachableMongoUri() {
    // Static, so the port stays bound until the program ends and repeated calls give the same
    // address.
    static const kzr::test::ClosedPort closed;
    return "mongodb://127.0.0.1:" + std::to_string(closed.Port());
}

}  // namespace dodozadi::streaming::db::test
