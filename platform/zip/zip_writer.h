// A streaming zip writer: each entry is deflated as it is written and closed
// by a data descriptor, so the archive goes to the sink front to back without
// seeking; the central directory follows at Close.
//
// Content is cut into jobs at fixed places (an entry announced at no more than
// 128 KiB is one job, anything else is cut every 128 KiB), the jobs are
// deflated on the shared pool's threads and written strictly in order. The archive's bytes
// therefore depend only on the content and the announced sizes, never on the
// number of workers or on how the content was split into writes, and memory
// stays bounded by the jobs in flight whatever the entries' sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/io/io.h"
#include "platform/zip/archive_buffer.h"
#include "platform/zip/deflate_pipeline.h"
#include "platform/zip/deflate_pool.h"
#include "platform/zip/records.h"

namespace platform::zip {

// The content of a job: a whole entry up to this size, otherwise one block.
inline constexpr size_t kJobSize = 128 * 1024;
// How far back a block reaches into the previous one: deflate's whole window.
inline constexpr size_t kDictionarySize = 32 * 1024;

class ZipWriter {
public:
    // Archive bytes reach the sink in pieces of 4096 bytes, the rest at Close,
    // always from the calling thread (or coroutine). Up to `workers` jobs
    // deflate at once on the pool's threads (see DeflatePipeline). A sink
    // failure may be returned by a later call than the one whose content
    // met it, by Close at the latest.
    explicit ZipWriter(io::Writer& sink, int workers = 1, DeflatePool& pool = DeflatePool::Shared());
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Finishes the current entry and starts a deflated one named `name`; a
    // name ending in "/" makes a stored directory entry that takes no content.
    // `size`, when known, is the content's length: writing more fails, and
    // an entry of at most kJobSize bytes is deflated in one piece.
    // The returned writer takes the entry's content; it is valid until the
    // next CreateEntry or Close.
    Result<io::Writer*> CreateEntry(std::string_view name, std::optional<uint64_t> size = std::nullopt);
    // Finishes the current entry, writes the central directory and sends the
    // rest of the buffer. A second Close fails. Jobs still in the pool are
    // dropped here at the latest, or when the writer is destroyed without Close.
    Status Close();
    // For a caller that waits for its content: readable once jobs are done
    // (-1 when none will be done elsewhere), and their delivery without
    // waiting, so the archive flows meanwhile (see DeflatePipeline).
    int ProgressFd() const { return pipeline_.ProgressFd(); }
    Status DeliverDone() { return Stick(pipeline_.DeliverDone()); }
    // Archive bytes made so far (all of them once closed).
    uint64_t ArchiveBytes() const { return out_.Offset(); }

private:
    class EntryWriter final : public io::Writer {
    public:
        explicit EntryWriter(ZipWriter& owner) : owner_(owner) {}
        io::IoResult Write(std::string_view data) override { return owner_.WriteContent(data); }

    private:
        ZipWriter& owner_;
    };

    io::IoResult WriteContent(std::string_view data);
    Status FinishEntry();
    // Hands the job being cut to the pipeline; unless it is the entry's last,
    // the next block's job takes its place.
    Status SubmitCutting(bool last);
    // Keeps the first failure: every later step returns it.
    Status Stick(Status status);
    // Writes a done job to the archive: the entry's local header before its
    // first job, its data descriptor after its last. Called by the pipeline,
    // on the caller.
    Status Emit(const DeflateJob& job);

    ArchiveBuffer out_;
    // Records stay in place as entries are added, so jobs can point at them.
    std::vector<std::unique_ptr<EntryRecord>> entries_;
    DeflatePipeline pipeline_;
    EntryWriter entryWriter_{*this};
    bool closed_ = false;
    std::optional<Error> error_;

    // The open entry.
    bool entryOpen_ = false;
    bool directoryOpen_ = false;
    std::unique_ptr<DeflateJob> cutting_;  // takes the next content bytes; none once all announced bytes came
    std::optional<uint64_t> announced_;
    uint64_t taken_ = 0;
};

}  // namespace platform::zip
