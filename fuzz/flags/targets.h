// The checks behind the flags fuzz target, shared by the libFuzzer entry
// point and the seed-replay test. A broken invariant traps.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/flag_set.h"
#include "platform/flags/int_literal.h"
#include "platform/log/quote.h"

namespace platform::flags::fuzz {

// A plain decimal literal must read as the C library reads it.
inline void CheckDecimal(const std::string& text) {
    size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
    if (text.size() <= digits || text.find_first_not_of("0123456789", digits) != std::string::npos ||
        (text.size() > digits + 1 && text[digits] == '0')) {
        return;
    }
    errno = 0;
    long long expected = std::strtoll(text.c_str(), nullptr, 10);
    auto parsed = ParseIntLiteral(text);
    bool inRange = errno != ERANGE;
    if (parsed.has_value() != inRange || (inRange && *parsed != expected)) __builtin_trap();
}

// A quoted text is enclosed in quotes and holds no control character.
inline void CheckQuote(const std::string& text) {
    std::string quoted = log::Quote(text);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();
    for (char c : quoted) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
}

// Input: arguments separated by NUL bytes, parsed against a fixed flag set.
// A refused command line prints the usage listing on standard error, so run
// the fuzzer with -close_fd_mask=2.
inline void ParseFlags(std::string_view input) {
    std::vector<std::string> args(1);
    for (char c : input) {
        if (c == '\0') args.emplace_back();
        else args.back().push_back(c);
    }
    bool checksums;
    int64_t port;
    std::string dir;
    FlagSet set("fuzz");
    set.Bool(&checksums, "checksums", true, "Verify checksums");
    set.Int64(&port, "port", 5001, "Port to listen");
    set.String(&dir, "dir", "./", "Root path");
    if (set.Parse(args) == ParseOutcome::Ok && set.Rest().size() > args.size()) __builtin_trap();
    for (const std::string& arg : args) {
        CheckDecimal(arg);
        CheckQuote(arg);
    }
}

}  // namespace platform::flags::fuzz
