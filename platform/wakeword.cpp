#include "kvr/wakeword.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace kvr {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// Sleeps while the word holds the value, until woken, a signal, or the time
// (none: no time-out). FUTEX_WAIT_BITSET takes an absolute time on the
// monotonic clock, which steady_clock reads.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t value,
               const WakeWord::Clock::time_point* until) {
    timespec at{};
    if (until) {
        const auto since = until->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    }
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, value,
              until ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
              nullptr, 0);
}

// The word whose sleeper runs its told() on this thread: a wake-up it brings
// finds nobody waiting in the futex.
thread_local const WakeWord* telling = nullptr;

} // namespace

bool WakeWord::sleepUntil(Clock::time_point until) {
    return sleepUntil(&until, {});
}

void WakeWord::sleep(const std::function<void()>& told) {
    sleepUntil(nullptr, told);
}

// told() comes once the sleeper is marked asleep (or has found a wake-up
// kept): a wake-up from then on is kept or wakes the futex.
bool WakeWord::sleepUntil(const Clock::time_point* until, std::function<void()> told) {
    const auto tell = [this, &told] {
        if (!told) return;
        telling = this;
        std::exchange(told, {})();
        telling = nullptr;
    };
    for (;;) {
        std::uint32_t seen = Idle;
        // Asleep already (created so): wait as well.
        if (!state_.compare_exchange_strong(seen, Sleeping) && seen == Pending) {
            state_.exchange(Idle); // taken; the exchange sees the latest waker's writes
            tell();
            return true;
        }
        tell();
        // A wake-up that told() brought (the next request, from the very
        // completion it told) needs no system call to be found.
        if (state_.load() == Sleeping && (!until || Clock::now() < *until))
            futexWait(state_, Sleeping, until);
        seen = Sleeping;
        if (!state_.compare_exchange_strong(seen, Idle)) {
            state_.exchange(Idle); // woken
            return true;
        }
        if (until && Clock::now() >= *until) return false;
        // Woken by a signal or spuriously: sleep on.
    }
}

void WakeWord::wake() {
    if (state_.exchange(Pending) == Sleeping && telling != this) futexWake(state_);
}

} // namespace kvr
