#include "platform/io/copy.h"

#include <string_view>

namespace platform::io {

Result<uint64_t> Copy(Reader& source, Writer& sink, std::span<char> buffer) {
    uint64_t copied = 0;
    for (;;) {
        IoResult read = source.Read(buffer);
        if (read.count > 0) {
            IoResult written = sink.Write(std::string_view(buffer.data(), read.count));
            if (!written.ok()) return Fail(*written.error);
            copied += read.count;
        }
        if (read.ok()) continue;
        // The end of the source is the normal way out.
        if (read.error->Is(ErrorKind::EndOfInput)) return copied;
        return Fail(*read.error);
    }
}

}  // namespace platform::io
