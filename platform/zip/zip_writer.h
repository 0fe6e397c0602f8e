// A streaming zip writer: each entry is deflated as it is written and closed
// by a data descriptor, so the archive goes to the sink front to back without
// seeking; the central directory follows at Close.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/io/io.h"
#include "platform/zip/archive_buffer.h"
#include "platform/zip/encoder.h"
#include "platform/zip/records.h"

namespace platform::zip {

inline constexpr int kDefaultLevel = 5;

class ZipWriter {
public:
    // Archive bytes reach the sink in pieces of 4096 bytes, the rest at Close.
    explicit ZipWriter(io::Writer& sink, std::unique_ptr<Encoder> encoder = NewZlibEncoder(kDefaultLevel));
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Finishes the current entry and starts a deflated one named `name`; a
    // name ending in "/" makes a stored directory entry that takes no content.
    // The returned writer takes the entry's content; it is valid until the
    // next CreateEntry or Close.
    Result<io::Writer*> CreateEntry(std::string_view name);
    // Finishes the current entry, writes the central directory and sends the
    // rest of the buffer. A second Close fails.
    Status Close();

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

    ArchiveBuffer out_;
    std::unique_ptr<Encoder> encoder_;
    EntryWriter entryWriter_{*this};
    std::vector<EntryRecord> entries_;
    bool entryOpen_ = false;
    bool closed_ = false;
};

}  // namespace platform::zip
