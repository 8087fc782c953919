#include "kvr/wakeword.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kvr {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t value) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value,
              nullptr, nullptr, 0);
}

// FUTEX_WAIT_BITSET takes an absolute time on the monotonic clock, which
// steady_clock reads.
void futexWaitUntil(std::atomic<std::uint32_t>& word, std::uint32_t value,
                    std::chrono::steady_clock::time_point until) {
    const auto since = until.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec at{};
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, value,
              &at, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
              nullptr, 0);
}

bool WakeWord::sleepUntil(Clock::time_point until) {
    for (;;) {
        std::uint32_t seen = Idle;
        if (!state_.compare_exchange_strong(seen, Sleeping)) {
            state_.exchange(Idle); // taken; the exchange sees the latest waker's writes
            return true;
        }
        if (Clock::now() < until) futexWaitUntil(state_, Sleeping, until);
        seen = Sleeping;
        if (!state_.compare_exchange_strong(seen, Idle)) {
            state_.exchange(Idle); // woken
            return true;
        }
        if (Clock::now() >= until) return false;
        // Woken by a signal or spuriously: sleep on.
    }
}

void WakeWord::wake() {
    if (state_.exchange(Pending) == Sleeping) futexWake(state_);
}

} // namespace kvr
