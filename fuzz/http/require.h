// A broken invariant of a fuzz target traps, which libFuzzer and the
// seed-replay tests both report.
#pragma once

namespace platform::http::fuzz {

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace platform::http::fuzz
