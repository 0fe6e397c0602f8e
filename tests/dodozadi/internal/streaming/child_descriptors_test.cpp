// Children hold only their three standard streams: a descriptor that whoever
// started the service left open (not close-on-exec) reaches neither a
// command, nor the depot client of a login, a readiness probe or a bundle.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dodozadi_service.h"
#include "tests/support/mongo_standin.h"

namespace dodozadi::streaming::testing {
namespace {

using kzr::test::ScopedTempDir;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

TEST(ChildDescriptorsTest, EveryChildHoldsOnlyDescriptorsZeroToTwo) {
    ScopedTempDir work;
    db::test::MongoStandin mongo("asset_bundles\t{\"uuid\": \"all\"}\n");
    ASSERT_TRUE(mongo.Ready());
    std::string report = work.File("descriptors");
    std::filesystem::create_directory(work.File("tree"));

    // Left open across exec on purpose, as a careless launcher would.
    int inherited = ::open(work.File("inherited").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(inherited, 3);
    DodozadiService service({"PATH=" + VxStandinDir() + ":" + std::getenv("PATH"), "KZR_DB_URI=" + mongo.Uri(),
                             "KZR_DB_NAME=kzr", "VX_STANDIN_ROOT=" + work.File("tree"),
                             "VX_STANDIN_DESCRIPTORS=" + report});
    ::close(inherited);
    // The service itself holds it, so a child could inherit it.
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(
                  "/proc/" + std::to_string(service.Process().Pid()) + "/fd/" + std::to_string(inherited), error),
              work.File("inherited"));

    struct Case {
        std::string name;
        std::string target;
        int status;
    };
    const std::vector<Case> cases = {
        {"command", "/stream?" + EncodeQuery({{"command[]", VxStandinDir() + "/vx"}, {"command[]", "info"}}), 200},
        {"login", "/login?user=someone", 200},
        {"readiness", "/ready", 200},
        {"bundle", "/stream?asset_bundle=all&filename=all.zip", 200},
    };
    size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service.Get(c.target).status, c.status);
        std::vector<std::string> recorded = lines(kzr::test::ReadFile(report));
        ASSERT_EQ(recorded.size(), ++runs);
        EXPECT_EQ(recorded.back(), "0 1 2");
    }
}

}  // namespace
}  // namespace dodozadi::streaming::testing
