// The environment a child is started with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/io/error.h"

namespace platform::process {

// The value of the variable in this process's environment; empty when unset.
std::string EnvironmentValue(const char* name);

// The given entries, or the current environment when there are none, with
// only the last entry of each name kept (the survivors keep their order).
// Fails with "exec: environment variable contains NUL" when an entry holds a NUL byte.
Result<std::vector<std::string>> ChildEnvironment(const std::optional<std::vector<std::string>>& entries);

}  // namespace platform::process
