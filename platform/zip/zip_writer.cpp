/*
 * Turns entries into jobs and finished jobs into archive bytes. WriteContent fills cutting_,
 * SubmitCutting pushes it to the pipeline, and the pipeline hands finished jobs to Emit, which
 * appends them to out_ and completes the entry's record. Close can write the central directory
 * only after the pipeline has drained, because the records get their offsets, sizes and checksums
 * in Emit. The first failure passed to Stick stays in error_ and ends all further work.
 */
#include "platform/zip/zip_writer.h"

#include <zlib.h>

#include <algorithm>

#include "platform/zip/utf8_flag.h"

namespace platform::zip {
namespace {

bool IsDirectoryName(std::string_view name) { return name.ends_with('/'); }

}  // namespace

// Emit uses out_ and entries_, which are declared before pipeline_ and so outlive it.
ZipWriter::ZipWriter(io::Writer& sink, int workers, DeflatePool& pool)
    : out_(sink), pipeline_(workers, kJobSize, pool, [this](const DeflateJob& job) { return Emit(job); }) {}

Result<io::Writer*> ZipWriter::CreateEntry(std::string_view name, std::optional<uint64_t> size) {
    if (closed_) return Fail("zip: create entry in closed archive");
    if (name.size() > kMax16) return Fail("zip: entry name longer than 65535 bytes");
    if (error_) return Fail(*error_);
    if (entryOpen_) {
        if (auto finished = FinishEntry(); !finished) return Fail(finished.error());
    }

    auto entry = std::make_unique<EntryRecord>();
    entry->name = std::string(name);
    entry->flags = NeedsUtf8Flag(name) ? kFlagUtf8 : 0;
    auto job = std::make_unique<DeflateJob>();
    job->entry = entry.get();
    job->first = true;
    directoryOpen_ = IsDirectoryName(name);
    if (directoryOpen_) {
        entry->method = kMethodStore;
    } else {
        entry->method = kMethodDeflate;
        entry->flags |= kFlagDataDescriptor;
        // An announced size of exactly 131072 is still Whole; 131073 or no size gives Block. With
        // size 0 no content ever arrives, and FinishEntry submits the empty job.
        job->kind = size && *size <= kJobSize ? DeflateJob::Kind::Whole : DeflateJob::Kind::Block;
    }
    entries_.push_back(std::move(entry));
    entryOpen_ = true;
    announced_ = size;
    taken_ = 0;
    cutting_ = std::move(job);
    // A directory's one job is its header: out it goes.
    if (directoryOpen_) {
        if (auto submitted = SubmitCutting(true); !submitted) return Fail(submitted.error());
    }
    return &entryWriter_;
}

io::IoResult ZipWriter::WriteContent(std::string_view data) {
    if (closed_ || !entryOpen_) return {0, Error("zip: write to closed entry")};
    if (error_) return {0, *error_};
    if (directoryOpen_) {
        if (data.empty()) return {};
        return {0, Error("zip: write to directory")};
    }
    // taken_ never exceeds the announced size, so the subtraction cannot wrap. With 10 announced
    // and 7 taken, a write of 4 is refused entirely, not cut to 3. This also keeps content away
    // from cutting_ once it is null.
    if (announced_ && data.size() > *announced_ - taken_)
        return {0, Error("zip: write past the entry's announced size")};
    size_t consumed = 0;
    while (consumed < data.size()) {
        DeflateJob& job = *cutting_;
        size_t limit = job.kind == DeflateJob::Kind::Whole ? *announced_ : kJobSize;
        job.input.reserve(limit);
        size_t n = std::min(limit - job.input.size(), data.size() - consumed);
        job.input.append(data.substr(consumed, n));
        consumed += n;
        taken_ += n;
        // 300 KiB announced gives jobs of 128, 128 and 44 KiB, the third marked last. 256 KiB
        // announced ends with its second full job; unannounced, both full jobs go out as not last
        // and FinishEntry adds an empty one to end the stream.
        bool complete = announced_ && taken_ == *announced_;
        if (job.input.size() == limit || complete) {
            if (auto submitted = SubmitCutting(complete); !submitted) return {consumed, submitted.error()};
        }
    }
    return {consumed, std::nullopt};
}

Status ZipWriter::FinishEntry() {
    entryOpen_ = false;
    // The last job has already gone out, for a directory or once all announced bytes came; a
    // second one would add another descriptor.
    if (!cutting_) return {};
    return SubmitCutting(true);
}

Status ZipWriter::SubmitCutting(bool last) {
    auto job = std::move(cutting_);
    job->last = last;
    if (!last) {
        cutting_ = std::make_unique<DeflateJob>();
        cutting_->kind = DeflateJob::Kind::Block;
        cutting_->entry = job->entry;
        std::string_view input = job->input;
        // Copied before Push gives the job away, since input views its buffer. A full block of
        // 131072 bytes passes on its bytes from 98304 to the end.
        cutting_->dictionary.assign(input.substr(input.size() - std::min(input.size(), kDictionarySize)));
    }
    return Stick(pipeline_.Push(std::move(job)));
}

Status ZipWriter::Stick(Status status) {
    if (!status && !error_) error_ = status.error();
    return status;
}

Status ZipWriter::Emit(const DeflateJob& job) {
    if (!job.status) return job.status;
    EntryRecord& entry = *job.entry;
    if (job.first) {
        // Taken before the header is appended, which moves the offset.
        entry.offset = out_.Offset();
        if (auto header = out_.Append(LocalHeader(entry)); !header) return header;
    }
    // A directory has no data and no descriptor flag, so the zero sizes in its local header are
    // final.
    if (entry.method == kMethodStore) return {};
    // Combining depends on order: job.crc must cover the bytes right after those already counted.
    // The starting value 0 with the first job gives that job's own CRC.
    entry.crc = static_cast<uint32_t>(crc32_combine(entry.crc, job.crc, static_cast<z_off_t>(job.inputSize)));
    entry.uncompressedSize += job.inputSize;
    entry.compressedSize += job.output.size();
    if (auto output = out_.Append(job.output); !output) return output;
    if (job.last) return out_.Append(DataDescriptor(entry));
    return {};
}

Status ZipWriter::Close() {
    if (closed_) return Fail("zip: writer closed twice");
    // Set before anything can fail, so a failed Close cannot be tried again.
    closed_ = true;
    Status finished;
    if (error_) {
        finished = Fail(*error_);
    } else if (entryOpen_) {
        finished = FinishEntry();
    }
    if (finished) finished = Stick(pipeline_.Drain());
    // Reached after a failure too, so the pipeline is stopped before the early return, which
    // leaves the archive without a central directory.
    pipeline_.Stop();
    if (!finished) return finished;

    uint64_t directoryOffset = out_.Offset();
    for (const auto& entry : entries_) {
        if (auto appended = out_.Append(CentralHeader(*entry)); !appended) return appended;
    }
    uint64_t directorySize = out_.Offset() - directoryOffset;
    if (auto appended = out_.Append(DirectoryEnd(entries_.size(), directorySize, directoryOffset)); !appended) {
        return appended;
    }
    return out_.Flush();
}

}  // namespace platform::zip
