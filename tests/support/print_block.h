// The tagged header block the depot client prints before each file's content,
// as the stand-in writes it and the tests expect it.
#pragma once

#include <cstdint>
#include <string>

namespace kzr::test {

inline std::string PrintBlock(const std::string& depotPath, uint64_t size, const std::string& change = "1") {
    return "... depotFile " + depotPath + "\n... rev 1\n... change " + change + "\n... fileSize " +
           std::to_string(size) + "\n\n";
}

}  // namespace kzr::test
