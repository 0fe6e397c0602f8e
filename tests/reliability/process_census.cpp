/*
 * Takes a census by listing a process's directories under /proc and scanning all of /proc for its
 * children. The waiting functions repeat that through one polling loop, which sleeps between tries
 * and gives up at a deadline. Nothing is cached, so each census is read afresh, and its three
 * counts are taken one after another, not at one instant.
 */
#include "tests/reliability/process_census.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/test_util.h"

namespace kzr::reliability {
namespace {

// A directory that can't be opened counts as 0, so a process that has gone shows no descriptors or
// threads.
int countEntries(const std::string& directory) {
    int count = 0;
    if (DIR* listing = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(listing);
    }
    return count;
}

// Children are the processes whose parent (fourth field of /proc/N/stat,
// after the command name in parentheses) is pid.
int countChildren(pid_t pid) {
    int count = 0;
    DIR* listing = ::opendir("/proc");
    if (!listing) return -1;
    while (dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        // A process may end between the listing and this read; it is skipped.
        if (!std::getline(stat, line)) continue;
        // The command name may itself hold parentheses, so the last one ends it: "12 (a) b) S 7"
        // leaves " S 7", parent 7.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == pid) ++count;
    }
    ::closedir(listing);
    return count;
}

}  // namespace

Census TakeCensus(pid_t pid) {
    std::string base = "/proc/" + std::to_string(pid);
    return {countEntries(base + "/fd"), countEntries(base + "/task"), countChildren(pid)};
}

std::ostream& operator<<(std::ostream& out, const Census& census) {
    return out << "{descriptors " << census.descriptors << ", threads " << census.threads << ", children "
               << census.children << "}";
}

bool Eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + test::kGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Census StableCensus(pid_t pid) {
    constexpr int kSamePolls = 10;
    // Ten equal polls, 20 ms apart, span about 180 ms.
    return Stable([&] { return TakeCensus(pid); }, kSamePolls);
}

Census SettledCensus(pid_t pid, const Census& baseline) {
    Census census;
    bool settled = Eventually([&] {
        census = TakeCensus(pid);
        return census.descriptors == baseline.descriptors && census.children == baseline.children &&
               census.threads <= baseline.threads;
    });
    // With a baseline of 12 threads, 9 become 12 and compare equal; unsettled, the real count
    // stays.
    if (settled) census.threads = baseline.threads;
    return census;
}

}  // namespace kzr::reliability
