// The checks behind the dodozadi fuzz targets, shared by the libFuzzer entry
// points and the seed-replay test. A broken invariant traps.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "dodozadi/internal/streaming/decimal.h"
#include "dodozadi/internal/streaming/logger.h"
#include "dodozadi/internal/streaming/ranges.h"
#include "dodozadi/internal/streaming/request_handler.h"
#include "dodozadi/internal/streaming/wait_group.h"
#include "platform/http/forms/form.h"
#include "platform/http/response_writer.h"

namespace dodozadi::fuzz {

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// Input: the "size" field as text, a newline, then the Range header. Every
// window returned must lie inside the size.
inline void ParseRanges(std::string_view input) {
    size_t newline = input.find('\n');
    if (newline == std::string_view::npos) return;
    auto total = streaming::parseInt64(input.substr(0, newline));
    if (!total) return;

    auto ranges = streaming::parseRanges(input.substr(newline + 1), *total);
    if (!ranges) {
        const auto& text = ranges.error().text;
        Require(text == streaming::kInvalidRange || text == streaming::kFailedToOverlap);
        return;
    }
    for (const streaming::Range& range : *ranges) {
        if (*total < 0) {
            // Only a suffix survives a negative size, as the whole (negative) size.
            Require(range.Start == 0 && range.Length == *total);
            continue;
        }
        int64_t end;
        Require(range.Start >= 0 && range.Length >= 0 && !__builtin_add_overflow(range.Start, range.Length, &end) &&
                end <= *total);
    }
}

namespace detail {

class DiscardingResponseWriter : public platform::http::ResponseWriter {
public:
    platform::http::Header& Header() override { return header_; }
    void WriteHeader(int status) override {
        if (status_ == 0) status_ = status;
    }
    platform::io::IoResult Write(std::string_view data) override {
        if (status_ == 0) status_ = 200;
        return {data.size(), std::nullopt};
    }
    void Flush() override {}

private:
    platform::http::Header header_;
    int status_ = 0;
};

class StringBody : public platform::io::Reader {
public:
    explicit StringBody(std::string_view data) : data_(data) {}
    platform::io::IoResult Read(std::span<char> buffer) override {
        if (data_.empty()) return {0, platform::EndOfInput()};
        size_t count = data_.copy(buffer.data(), buffer.size());
        data_.remove_prefix(count);
        return {count, std::nullopt};
    }

private:
    std::string_view data_;
};

inline size_t countEntries(const char* directory) {
    size_t count = 0;
    if (DIR* listing = ::opendir(directory)) {
        while (::readdir(listing) != nullptr) ++count;
        ::closedir(listing);
    }
    return count;
}

inline std::string makeDirectory() {
    char pattern[] = "/tmp/stream-fuzz-XXXXXX";
    return ::mkdtemp(pattern);
}

// One handler for every input, with the files that "file" values map to.
struct StreamFixture {
    std::string dir = makeDirectory();
    std::string files[4] = {dir + "/data", dir + "/empty", dir, dir + "/missing"};
    streaming::Logger logger{::open("/dev/null", O_WRONLY | O_CLOEXEC), "fuzz: "};
    streaming::RealClock timer;
    streaming::SyncWaitGroup conns;
    streaming::RequestHandler handler{timer, conns, logger};

    StreamFixture() {
        std::ofstream(files[0]) << std::string(10000, 'x');
        std::ofstream(files[1]).flush();
    }
    ~StreamFixture() { std::filesystem::remove_all(dir); }
};

// Thread count, given a moment to fall to `limit`: a joined thread can still
// be listed while the kernel finishes its exit.
inline bool threadsSettle(size_t limit) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (countEntries("/proc/self/task") <= limit) return true;
        ::usleep(1000);
    }
    return false;
}

inline std::string_view nextLine(std::string_view& input) {
    size_t newline = input.find('\n');
    std::string_view line = input.substr(0, newline);
    input.remove_prefix(newline == std::string_view::npos ? input.size() : newline + 1);
    return line;
}

inline void serve(StreamFixture& fixture, std::string_view input) {
    platform::http::Request request;
    request.Method = std::string(nextLine(input));
    request.RawPath = request.Path = "/stream";
    request.RawQuery = std::string(nextLine(input));
    request.HasQuery = true;
    if (auto range = nextLine(input); !range.empty()) request.Headers.Set("Range", std::string(range));
    if (auto ticket = nextLine(input); !ticket.empty()) request.Headers.Set("X-VXTICKET", std::string(ticket));
    if (auto type = nextLine(input); !type.empty()) request.Headers.Set("Content-Type", std::string(type));
    request.body_ = std::make_shared<StringBody>(input);

    // Nothing the input names is run or opened: a program becomes /bin/echo
    // (an empty name stays, to fail its lookup), a file one of the fixture's.
    auto& values = const_cast<platform::http::FormResult&>(request.ParseForm()).values;
    if (auto command = values.find("command[]"); command != values.end() && !command->second.empty()) {
        if (!command->second.front().empty()) command->second.front() = "/bin/echo";
    }
    if (auto file = values.find("file"); file != values.end()) {
        for (auto& path : file->second) {
            if (!path.empty()) path = fixture.files[static_cast<unsigned char>(path.front()) % 4];
        }
    }
    DiscardingResponseWriter response;
    fixture.handler.ServeHTTP(response, request);
}

}  // namespace detail

// Input, one part per line: method, query, Range header, X-VXTICKET header,
// Content-Type, then the body. Serves it as /stream and requires that no
// descriptor, thread or child is left behind.
inline void StreamRequest(std::string_view input) {
    static detail::StreamFixture fixture;
    // Counted after a first request of each kind, once anything started lazily runs.
    static const auto baseline = [] {
        detail::serve(fixture, "GET\ncommand%5B%5D=x&command%5B%5D=y\n\n\n\n");
        detail::serve(fixture, "GET\nfile=d\n\n\n\n");
        detail::serve(fixture, "GET\nasset_bundle=a\n\n\n\n");
        return std::pair{detail::countEntries("/proc/self/fd"), detail::countEntries("/proc/self/task")};
    }();

    detail::serve(fixture, input);

    Require(detail::countEntries("/proc/self/fd") <= baseline.first);
    Require(detail::threadsSettle(baseline.second));
    Require(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
}

}  // namespace dodozadi::fuzz
