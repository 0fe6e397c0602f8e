#include "platform/http/files/open_file_cache.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform::http {

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file, unchanged as far as its status tells: a descriptor kept for
// `kept` may serve a request for a path whose status is now `current`.
bool SameFile(const struct stat& kept, const struct stat& current) {
    return kept.st_dev == current.st_dev && kept.st_ino == current.st_ino && kept.st_size == current.st_size &&
           SameTime(kept.st_mtim, current.st_mtim) && SameTime(kept.st_ctim, current.st_ctim);
}

// Whether fd's file lies on a local file system whose status shows every
// change at once. A network file system may answer a stat from its attribute
// cache while an open asks the server, so a file replaced by another host
// could be served stale from a kept descriptor; an overlay's descriptor may
// still read the lower layer's copy of a file changed since. Files elsewhere
// are not kept.
bool OnLocalFileSystem(int fd) {
    struct statfs system;
    if (::fstatfs(fd, &system) < 0) return false;
    switch (static_cast<unsigned long>(system.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC: return true;
        default: return false;
    }
}

}  // namespace

SharedDescriptor::~SharedDescriptor() { ::close(fd_); }

Result<OpenedFile> OpenReadOnly(const std::string& path) {
    if (path.find('\0') != std::string::npos) return Fail(SystemError(EINVAL, "open " + path));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(SystemError(errno, "open " + path));
    OpenedFile opened{std::make_shared<const SharedDescriptor>(fd), {}};
    if (::fstat(fd, &opened.status) < 0) return Fail(SystemError(errno, "fstat " + path));
    return opened;
}

OpenFileCache::OpenFileCache(std::chrono::milliseconds closingInterval)
    : closer_([this, closingInterval](std::stop_token stop) { CloseUnusedEvery(closingInterval, stop); }) {}

Result<OpenedFile> OpenFileCache::Open(const std::string& path) {
    // Only a path with a kept descriptor is stat'ed: any other (a first
    // download, or every download on a file system that keeps nothing) costs
    // what it would without the cache, plus the check of its file system.
    Shard& shard = ShardOf(path);
    {
        std::shared_lock lock(shard.lock);
        struct stat current;
        if (auto found = shard.entries.find(path); found != shard.entries.end() &&
                                                   ::stat(path.c_str(), &current) == 0 && S_ISREG(current.st_mode) &&
                                                   SameFile(found->second.status, current)) {
            if (!found->second.used.load(std::memory_order_relaxed))
                found->second.used.store(true, std::memory_order_relaxed);
            shard.hits.fetch_add(1, std::memory_order_relaxed);
            return OpenedFile{found->second.descriptor, current};
        }
    }
    shard.misses.fetch_add(1, std::memory_order_relaxed);
    // Failures come from opening, as they would without the cache.
    auto opened = OpenReadOnly(path);
    if (opened && S_ISREG(opened->status.st_mode) && OnLocalFileSystem(opened->Fd())) Keep(path, *opened);
    return opened;
}

void OpenFileCache::Keep(const std::string& path, const OpenedFile& opened) {
    Shard& shard = ShardOf(path);
    // Dropped descriptors are closed after the lock is released.
    std::vector<std::shared_ptr<const SharedDescriptor>> dropped;
    std::unique_lock lock(shard.lock);
    if (auto found = shard.entries.find(path); found != shard.entries.end()) {
        dropped.push_back(std::move(found->second.descriptor));
        shard.entries.erase(found);
    } else if (shard.entries.size() >= kEntriesPerShard) {
        // A full shard gives up an entry unused since the last closing round,
        // or else any.
        auto victim = shard.entries.begin();
        for (auto it = shard.entries.begin(); it != shard.entries.end(); ++it) {
            if (!it->second.used.load(std::memory_order_relaxed)) {
                victim = it;
                break;
            }
        }
        dropped.push_back(std::move(victim->second.descriptor));
        shard.entries.erase(victim);
    }
    shard.entries.try_emplace(path, opened.descriptor, opened.status);
    lock.unlock();
}

void OpenFileCache::Forget(std::string_view path) {
    auto under = [path](std::string_view kept) {
        return kept.starts_with(path) &&
               (kept.size() == path.size() || kept[path.size()] == '/' || path.ends_with('/'));
    };
    for (Shard& shard : shards_) {
        std::vector<std::shared_ptr<const SharedDescriptor>> dropped;
        std::unique_lock lock(shard.lock);
        std::erase_if(shard.entries, [&](auto& entry) {
            if (!under(entry.first)) return false;
            dropped.push_back(std::move(entry.second.descriptor));
            return true;
        });
        lock.unlock();
    }
}

void OpenFileCache::CloseUnused() {
    for (Shard& shard : shards_) {
        std::vector<std::shared_ptr<const SharedDescriptor>> dropped;
        std::unique_lock lock(shard.lock);
        std::erase_if(shard.entries, [&](auto& entry) {
            if (entry.second.used.exchange(false, std::memory_order_relaxed)) return false;
            dropped.push_back(std::move(entry.second.descriptor));
            return true;
        });
        lock.unlock();
    }
}

uint64_t OpenFileCache::Hits() const {
    uint64_t hits = 0;
    for (const Shard& shard : shards_) hits += shard.hits.load(std::memory_order_relaxed);
    return hits;
}

uint64_t OpenFileCache::Misses() const {
    uint64_t misses = 0;
    for (const Shard& shard : shards_) misses += shard.misses.load(std::memory_order_relaxed);
    return misses;
}

size_t OpenFileCache::Size() const {
    size_t size = 0;
    for (const Shard& shard : shards_) {
        std::shared_lock lock(shard.lock);
        size += shard.entries.size();
    }
    return size;
}

OpenFileCache::Shard& OpenFileCache::ShardOf(std::string_view path) {
    return shards_[std::hash<std::string_view>()(path) % kShards];
}

void OpenFileCache::CloseUnusedEvery(std::chrono::milliseconds interval, std::stop_token stop) {
    std::unique_lock lock(sleepLock_);
    for (;;) {
        // Sleeps the interval, or until the cache goes.
        wake_.wait_for(lock, stop, interval, [] { return false; });
        if (stop.stop_requested()) return;
        lock.unlock();
        CloseUnused();
        lock.lock();
    }
}

}  // namespace platform::http
