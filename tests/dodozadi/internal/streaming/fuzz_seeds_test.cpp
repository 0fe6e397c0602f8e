// Replays every seed of dodozadi's fuzz targets (the range parser, /stream,
// /login, /live and /ready, the converter), so inputs that once broke an
// invariant keep being checked in the ordinary test run.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/dodozadi/targets.h"
#include "fuzz/dodozadi_endpoints/targets.h"
#include "fuzz/zip/targets.h"
#include "tests/support/fuzz_seeds.h"

namespace dodozadi::fuzz {
namespace {

TEST(StreamingFuzzSeedsTest, ParseRanges) { kzr::test::ReplayFuzzSeeds("dodozadi/corpus/parse_ranges", ParseRanges); }

TEST(StreamingFuzzSeedsTest, StreamRequest) {
    kzr::test::ReplayFuzzSeeds("dodozadi/corpus/stream_request", StreamRequest);
}

// Puts the variables back as they were when it goes out of scope.
class KeptVariables {
public:
    explicit KeptVariables(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~KeptVariables() {
        for (const auto& [name, value] : kept_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST(FuzzSeedsTest, EndpointRequest) {
    // The target puts its own depot client alone on PATH and drops the
    // database's address for the whole process; the other tests need both.
    KeptVariables kept({"PATH", "KZR_DB_URI"});
    kzr::test::ReplayFuzzSeeds("dodozadi_endpoints/corpus/endpoint_request", EndpointRequest);
}

TEST(FuzzSeedsTest, VxPrintZipWriter) {
    kzr::test::ReplayFuzzSeeds("zip/corpus/vx_print_zip_writer", zip_fuzz::VxPrintZipWriter);
}

}  // namespace
}  // namespace dodozadi::fuzz
