// A db::Logger for tests that keeps the error entries it is given.
#pragma once

#include <string>
#include <vector>

#include "dodozadi/internal/streaming/db/logger.h"

namespace dodozadi::streaming::db::test {

class RecordingLogger : public Logger {
public:
    struct Entry {
        std::string text;
    };
    void Error(const platform::Error& error) override { entries.push_back({error.text}); }
    std::vector<Entry> entries;
};

}  // namespace dodozadi::streaming::db::test
