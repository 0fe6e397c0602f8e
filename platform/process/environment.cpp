#include "platform/process/environment.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "platform/process/command.h"

extern char** environ;

namespace platform::process {

std::vector<std::string> Environ() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

Result<std::vector<std::string>> ChildEnvironment(const std::optional<std::vector<std::string>>& entries) {
    std::vector<std::string> given = entries ? *entries : Environ();
    for (const std::string& entry : given) {
        if (entry.find('\0') != std::string::npos) return Fail("exec: environment variable contains NUL");
    }

    // Walk from the end so that the first entry met for a name is its last one.
    std::vector<std::string> kept;
    std::unordered_set<std::string_view> seen;
    for (auto entry = given.rbegin(); entry != given.rend(); ++entry) {
        // A leading "=" belongs to the name.
        size_t equals = entry->find('=', 1);
        if (equals == std::string::npos) {
            // Not of the form NAME=value: passed on as it is.
            if (!entry->empty()) kept.push_back(*entry);
            continue;
        }
        if (!seen.insert(std::string_view(*entry).substr(0, equals)).second) continue;
        kept.push_back(*entry);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

}  // namespace platform::process
