// Descriptors of recently served regular files, kept open so that a repeated
// download costs no open and close. Callers see what opening the path anew
// would give them: the path is looked up on every call, and a kept descriptor
// serves only while the path still names the very file it was opened for.
#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/io/error.h"
#include "platform/io/string_hash.h"

namespace platform::http {

// A read-only descriptor, closed when its last holder lets go of it.
class SharedDescriptor {
public:
    explicit SharedDescriptor(int fd) : fd_(fd) {}
    ~SharedDescriptor();
    SharedDescriptor(const SharedDescriptor&) = delete;
    SharedDescriptor& operator=(const SharedDescriptor&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// A file opened read-only with its status.
struct OpenedFile {
    std::shared_ptr<const SharedDescriptor> descriptor;
    struct stat status;

    int Fd() const { return descriptor->Fd(); }
    bool IsDirectory() const { return S_ISDIR(status.st_mode); }
};

// Opens path read-only and reads its status; the failure otherwise ("open
// <path>: <errno text>", with its errno).
Result<OpenedFile> OpenReadOnly(const std::string& path);

class OpenFileCache {
public:
    // Holds at most kCapacity descriptors. A thread calls CloseUnused every
    // closingInterval, so a descriptor unused for one to two intervals (about
    // a second by default) is closed and a file deleted or replaced meanwhile
    // is not held open; the thread ends with the cache.
    explicit OpenFileCache(std::chrono::milliseconds closingInterval = std::chrono::milliseconds(500));
    OpenFileCache(const OpenFileCache&) = delete;
    OpenFileCache& operator=(const OpenFileCache&) = delete;

    // The file at path opened read-only, with its status; the failure (with
    // its errno) otherwise. A path with a kept descriptor is stat'ed: that one is used
    // when its file has the same device, inode, size, modification and change
    // times; otherwise the path is opened anew, and kept when it is a regular
    // file on a local file system.
    Result<OpenedFile> Open(const std::string& path);

    // Closes the descriptors kept for path and for every path below it, for
    // a caller that has just deleted or replaced it.
    void Forget(std::string_view path);

    // Closes the descriptors unused since the previous call.
    void CloseUnused();

    // How many descriptors are kept now.
    size_t Size() const;
    // Opens that found a kept descriptor, and those that opened the path.
    uint64_t Hits() const;
    uint64_t Misses() const;

    static constexpr size_t kShards = 16;
    static constexpr size_t kEntriesPerShard = 16;
    static constexpr size_t kCapacity = kShards * kEntriesPerShard;

private:
    struct Entry {
        Entry(std::shared_ptr<const SharedDescriptor> kept, const struct stat& keptStatus)
            : descriptor(std::move(kept)), status(keptStatus) {}
        std::shared_ptr<const SharedDescriptor> descriptor;
        struct stat status;
        // Set by every use, cleared by every CloseUnused.
        mutable std::atomic<bool> used{true};
    };
    // Lookups share the lock, so downloads of one file do not queue on it.
    struct Shard {
        mutable std::shared_mutex lock;
        std::unordered_map<std::string, Entry, io::StringHash, std::equal_to<>> entries;
        std::atomic<uint64_t> hits{0};
        std::atomic<uint64_t> misses{0};
    };

    Shard& ShardOf(std::string_view path);
    void Keep(const std::string& path, const OpenedFile& opened);
    void CloseUnusedEvery(std::chrono::milliseconds interval, std::stop_token stop);

    std::array<Shard, kShards> shards_;
    std::mutex sleepLock_;
    std::condition_variable_any wake_;
    // Last, so that it ends before what it closes goes.
    std::jthread closer_;
};

}  // namespace platform::http
