#include "platform/zip/zip_writer.h"

#include <zlib.h>

#include "platform/zip/utf8_flag.h"

namespace platform::zip {
namespace {

bool IsDirectoryName(std::string_view name) { return name.ends_with('/'); }

}  // namespace

ZipWriter::ZipWriter(io::Writer& sink, std::unique_ptr<Encoder> encoder)
    : out_(sink), encoder_(std::move(encoder)) {}

Result<io::Writer*> ZipWriter::CreateEntry(std::string_view name) {
    if (closed_) return Fail("zip: create entry in closed archive");
    if (name.size() > kMax16) return Fail("zip: entry name longer than 65535 bytes");
    if (entryOpen_) {
        if (auto finished = FinishEntry(); !finished) return Fail(finished.error());
    }

    EntryRecord entry;
    entry.name = std::string(name);
    entry.offset = out_.Offset();
    entry.flags = NeedsUtf8Flag(name) ? kFlagUtf8 : 0;
    if (IsDirectoryName(name)) {
        entry.method = kMethodStore;
    } else {
        entry.method = kMethodDeflate;
        entry.flags |= kFlagDataDescriptor;
        if (auto reset = encoder_->Reset(); !reset) return Fail(reset.error());
    }
    auto header = out_.Append(LocalHeader(entry));
    entries_.push_back(std::move(entry));
    entryOpen_ = true;
    if (!header) return Fail(header.error());
    return &entryWriter_;
}

io::IoResult ZipWriter::WriteContent(std::string_view data) {
    if (closed_ || !entryOpen_) return {0, Error("zip: write to closed entry")};
    EntryRecord& entry = entries_.back();
    if (entry.method == kMethodStore) {
        if (data.empty()) return {};
        return {0, Error("zip: write to directory")};
    }
    entry.crc = static_cast<uint32_t>(crc32_z(entry.crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    entry.uncompressedSize += data.size();
    size_t consumed = 0;
    while (consumed < data.size()) {
        auto space = out_.Space();
        if (!space) return {consumed, space.error()};
        auto step = encoder_->Compress(data.substr(consumed), *space);
        if (!step) return {consumed, step.error()};
        if (step->consumed == 0 && step->produced == 0) return {consumed, Error("zip: encoder made no progress")};
        consumed += step->consumed;
        entry.compressedSize += step->produced;
        if (auto committed = out_.Commit(step->produced); !committed) return {consumed, committed.error()};
    }
    return {consumed, std::nullopt};
}

Status ZipWriter::FinishEntry() {
    entryOpen_ = false;
    EntryRecord& entry = entries_.back();
    if (entry.method == kMethodStore) return {};
    for (;;) {
        auto space = out_.Space();
        if (!space) return Fail(space.error());
        auto step = encoder_->Finish(*space);
        if (!step) return Fail(step.error());
        entry.compressedSize += step->produced;
        if (auto committed = out_.Commit(step->produced); !committed) return committed;
        if (step->done) break;
    }
    return out_.Append(DataDescriptor(entry));
}

Status ZipWriter::Close() {
    if (closed_) return Fail("zip: writer closed twice");
    closed_ = true;
    if (entryOpen_) {
        if (auto finished = FinishEntry(); !finished) return finished;
    }
    uint64_t directoryOffset = out_.Offset();
    for (const EntryRecord& entry : entries_) {
        if (auto appended = out_.Append(CentralHeader(entry)); !appended) return appended;
    }
    uint64_t directorySize = out_.Offset() - directoryOffset;
    if (auto appended = out_.Append(DirectoryEnd(entries_.size(), directorySize, directoryOffset)); !appended) {
        return appended;
    }
    return out_.Flush();
}

}  // namespace platform::zip
