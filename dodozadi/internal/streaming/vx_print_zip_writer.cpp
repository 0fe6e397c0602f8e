#include "dodozadi/internal/streaming/vx_print_zip_writer.h"

#include <algorithm>

#include "dodozadi/internal/streaming/decimal.h"

namespace dodozadi::streaming {
namespace {

// A header line may hold this many bytes before its LF, a dropped CR included.
constexpr size_t kMaxLineLength = 65535;
// A real header block is a few KiB; a block (or the start of one) longer than
// this is refused rather than held, and its log entry shows only its start.
constexpr size_t kMaxBlockLength = 1 << 20;
constexpr size_t kLoggedBytesOfLongBlock = 4096;

// The block as decimal byte values in brackets: "ab\n\n" gives "[97 98 10 10]".
// A block over the bound shows its first bytes and how many were left out.
std::string decimalList(std::string_view block) {
    std::string_view shown = block;
    if (block.size() > kMaxBlockLength) shown = block.substr(0, kLoggedBytesOfLongBlock);
    std::string text = "[";
    for (unsigned char c : shown) {
        if (text.size() > 1) text.push_back(' ');
        text += std::to_string(c);
    }
    if (shown.size() < block.size()) text += " ... " + std::to_string(block.size() - shown.size()) + " more bytes";
    text.push_back(']');
    return text;
}

// Drops every "." and ".." element and the leading slashes, so no entry can
// be unpacked outside the folder it is unpacked into; other bytes stay.
std::string withoutEscapingElements(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    bool first = true;
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find('/', start), name.size());
        std::string_view element = name.substr(start, end - start);
        start = end + 1;
        if (element == "." || element == "..") continue;
        if (!first) safe.push_back('/');
        safe.append(element);
        first = false;
    }
    safe.erase(0, std::min(safe.find_first_not_of('/'), safe.size()));
    return safe;
}

std::string headerBlockTooLong() { return "header block longer than " + std::to_string(kMaxBlockLength) + " bytes"; }

}  // namespace

VxPrintZipWriter::VxPrintZipWriter(platform::io::Writer& w, Logger& log, std::string base, int workers)
    : archive(w, workers), logger(log), baseDir(std::move(base)) {}

std::unique_ptr<VxPrintZipWriter> NewVxPrintZipWriter(platform::io::Writer& w, Logger& logger, std::string baseDir,
                                                      int workers) {
    return std::make_unique<VxPrintZipWriter>(w, logger, std::move(baseDir), workers);
}

platform::io::IoResult VxPrintZipWriter::Write(std::string_view p) {
    auto outcome = [&p](const platform::Status& status) {
        return platform::io::IoResult{p.size(), status ? std::nullopt : std::optional(status.error())};
    };
    inputBytes += p.size();
    if (remainingSize > 0) {
        std::string_view content = p.substr(0, remainingSize);
        auto written = zipEntryWriter->Write(content);
        if (!written.ok()) return {0, written.error};
        remainingSize -= content.size();
        if (remainingSize > 0) return {p.size(), std::nullopt};
        return outcome(resolveBeginning(p.substr(content.size()), 0));
    }
    if (!buffer.empty()) {
        // One byte back: the previous chunk may have ended with the first LF of the pair.
        size_t searchFrom = searched - 1;
        buffer.append(p);
        return outcome(resolveBeginning(buffer, searchFrom));
    }
    return outcome(resolveBeginning(p, 0));
}

platform::Status VxPrintZipWriter::resolveBeginning(std::string_view p, size_t searchFrom) {
    // Blocks and whole files follow one another until p holds no complete
    // block or a file's content runs past its end.
    for (;;) {
        auto blockLength = getHeader(p, searchFrom);
        if (blockLength.value_or(p.size()) > kMaxBlockLength) {
            auto refused = headerError(headerBlockTooLong(), p.substr(0, blockLength.value_or(p.size())));
            dropPending();
            return refused;
        }
        if (!blockLength) {
            keepPending(p);
            remainingSize = 0;
            return {};
        }
        std::string_view block = p.substr(0, *blockLength);
        auto header = readHeader(block);
        if (!header) {
            dropPending();
            return platform::Fail(header.error());
        }
        std::string_view rest = p.substr(*blockLength);
        if (header->store) {
            auto entry = archive.CreateEntry(getFilePath(header->depotPath), header->fileSize);
            if (!entry) {
                dropPending();
                return platform::Fail(entry.error());
            }
            zipEntryWriter = *entry;
            std::string_view content = rest.substr(0, header->fileSize);
            auto written = zipEntryWriter->Write(content);
            if (!written.ok()) {
                dropPending();
                return platform::Fail(*written.error);
            }
            if (content.size() < header->fileSize) {
                dropPending();
                remainingSize = header->fileSize - content.size();
                return {};
            }
            rest.remove_prefix(content.size());
        }
        p = rest;
        searchFrom = 0;
    }
}

std::optional<size_t> VxPrintZipWriter::getHeader(std::string_view p, size_t searchFrom) {
    size_t at = p.find(headerDelimiter, searchFrom);
    if (at == std::string_view::npos) return std::nullopt;
    return at + headerDelimiter.size();
}

platform::Result<VxPrintZipWriter::Header> VxPrintZipWriter::readHeader(std::string_view header) {
    Header result;
    for (size_t start = 0; start < header.size();) {
        // Every line ends with an LF: the block itself ends with two.
        size_t end = header.find('\n', start);
        std::string_view line = header.substr(start, end - start);
        start = end + 1;
        if (line.size() > kMaxLineLength) {
            return headerError("header line longer than " + std::to_string(kMaxLineLength) + " bytes", header);
        }
        if (line.ends_with('\r')) line.remove_suffix(1);

        // Three fields cut at single spaces: an unexamined first one, the tag, and the value.
        size_t tagStart = line.find(' ');
        if (tagStart == std::string_view::npos) continue;
        size_t valueStart = line.find(' ', tagStart + 1);
        if (valueStart == std::string_view::npos) continue;
        std::string_view tag = line.substr(tagStart + 1, valueStart - tagStart - 1);
        std::string_view value = line.substr(valueStart + 1);

        if (tag == "depotFile") {
            result.depotPath = value;
        } else if (tag == "fileSize") {
            auto size = parseUint64(value);
            if (!size) {
                return headerError("File size is not a number: " + std::string(value) + " - " + size.error().text,
                                   header);
            }
            result.fileSize = *size;
            result.store = true;
        }
    }
    if (result.depotPath.empty()) return headerError("Depot path not found in header", header);
    return result;
}

std::string VxPrintZipWriter::getFilePath(std::string_view depotPath) const {
    std::string path(depotPath);
    if (size_t at = path.find("//"); at != std::string::npos) path.erase(at, 2);
    return withoutEscapingElements(baseDir + "/" + path);
}

std::unexpected<platform::Error> VxPrintZipWriter::headerError(const std::string& text, std::string_view header) {
    logger.Error(text, nullptr);
    logger.Print(decimalList(header));
    return platform::Fail(text);
}

void VxPrintZipWriter::keepPending(std::string_view p) {
    bool insideBuffer = !buffer.empty() && p.data() >= buffer.data() && p.data() <= buffer.data() + buffer.size();
    if (insideBuffer) {
        buffer.erase(0, static_cast<size_t>(p.data() - buffer.data()));
    } else {
        buffer.assign(p);
    }
    searched = buffer.size();
}

void VxPrintZipWriter::dropPending() {
    buffer.clear();
    searched = 0;
}

platform::Status VxPrintZipWriter::Close() {
    dropPending();
    return archive.Close();
}

}  // namespace dodozadi::streaming
