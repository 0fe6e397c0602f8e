// Fuzz target for command-line parsing. The input is split at NUL bytes into
// arguments and parsed against a fixed set of flags; integer literals and
// quoting are checked against simple properties on the way. Run the fuzzer
// with -close_fd_mask=2: every refused command line prints the usage listing.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/flags/flag_set.h"
#include "platform/flags/int_literal.h"
#include "platform/log/quote.h"

namespace {

// A plain decimal literal must read as the C library reads it.
void CheckDecimal(const std::string& text) {
    size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
    if (text.size() <= digits || text.find_first_not_of("0123456789", digits) != std::string::npos ||
        (text.size() > digits + 1 && text[digits] == '0')) {
        return;
    }
    errno = 0;
    long long expected = std::strtoll(text.c_str(), nullptr, 10);
    auto parsed = platform::flags::ParseIntLiteral(text);
    bool inRange = errno != ERANGE;
    if (parsed.has_value() != inRange || (inRange && *parsed != expected)) __builtin_trap();
}

void CheckQuote(const std::string& text) {
    std::string quoted = platform::log::Quote(text);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();
    for (char c : quoted) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(std::move(current));

    bool checksums;
    int64_t port;
    std::string dir;
    platform::flags::FlagSet set("fuzz");
    set.Bool(&checksums, "checksums", true, "Verify checksums");
    set.Int64(&port, "port", 5001, "Port to listen");
    set.String(&dir, "dir", "./", "Root path");
    platform::flags::ParseOutcome outcome = set.Parse(args);
    if (outcome == platform::flags::ParseOutcome::Ok && set.Rest().size() > args.size()) __builtin_trap();

    for (const std::string& arg : args) {
        CheckDecimal(arg);
        CheckQuote(arg);
    }
    return 0;
}
