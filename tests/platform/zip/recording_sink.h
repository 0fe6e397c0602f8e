// A byte sink for the zip tests that keeps every byte and the size of every
// write, and fails from write number failFrom on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/io.h"

namespace platform::zip {

class RecordingSink : public io::Writer {
public:
    io::IoResult Write(std::string_view data) override {
        if (writes.size() + 1 >= failFrom) return {0, Error("sink broke")};
        writes.push_back(data.size());
        bytes.append(data);
        return {data.size(), std::nullopt};
    }
    std::string bytes;
    std::vector<size_t> writes;
    size_t failFrom = SIZE_MAX;
};

}  // namespace platform::zip
