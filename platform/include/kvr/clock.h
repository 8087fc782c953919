#pragma once

#include <chrono>
#include <cstdint>

namespace kvr {

// Millisecond tick of a clock that cannot jump; wraps after about 49.7 days.
inline std::uint32_t tickMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Time in 100-ns units from the same clock.
inline std::uint64_t time100ns() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100);
}

// True when tick a lies after tick b, also across the wrap of the 32-bit count.
inline bool tickAfter(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) > 0;
}

} // namespace kvr
