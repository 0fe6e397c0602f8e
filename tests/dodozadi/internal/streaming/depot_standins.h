// The service as the login and probe tests start it: a chosen PATH for the
// depot client and, for one-off behaviours, depot client scripts of their own.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/dodozadi_service.h"

namespace dodozadi::streaming::testing {

// The service with only depotDir on its PATH, plus extra environment entries.
inline std::unique_ptr<DodozadiService> StartWithDepotClientIn(const std::string& depotDir,
                                                               std::vector<std::string> extraEnv = {}) {
    extraEnv.insert(extraEnv.begin(), "PATH=" + depotDir);
    return std::make_unique<DodozadiService>(extraEnv);
}

// Writes an executable shell script named vx into dir.
inline void WriteDepotClientScript(const kzr::test::ScopedTempDir& dir, const std::string& body) {
    kzr::test::WriteFile(dir.File("vx"), "#!/bin/sh\n" + body);
    ::chmod(dir.File("vx").c_str(), 0755);
}

}  // namespace dodozadi::streaming::testing
