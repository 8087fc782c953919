#pragma once

// The sleep of one thread until a time or a wake-up, on one futex word.
//
// A condition variable with its mutex costs a sleeping thread two system
// calls a wake-up: the wait, and the mutex's release after it, which the
// wait leaves marked as wanted. Here the sleep is the only system call, and
// a wake-up makes one only when the thread is asleep.
//
// Threads: one thread sleeps; any thread wakes it. A wake-up that comes while
// the sleeper is awake or on its way to sleep is kept: the next sleep returns
// at once. Whatever a thread wrote before wake() is seen by the sleeper that
// sleepUntil() answered true.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kvr {

// Sleeps while the word holds the value, until woken, a signal, or the time
// on the steady clock; and wakes one thread sleeping on the word.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t value);
void futexWaitUntil(std::atomic<std::uint32_t>& word, std::uint32_t value,
                    std::chrono::steady_clock::time_point until);
void futexWake(std::atomic<std::uint32_t>& word);

class WakeWord {
  public:
    using Clock = std::chrono::steady_clock;

    // Sleeper: until a wake-up comes (true) or the time is reached (false).
    bool sleepUntil(Clock::time_point until);
    // Any thread.
    void wake();

  private:
    static constexpr std::uint32_t Idle = 0;     // no wake-up kept, not asleep
    static constexpr std::uint32_t Pending = 1;  // a wake-up kept
    static constexpr std::uint32_t Sleeping = 2; // asleep, no wake-up yet
    std::atomic<std::uint32_t> state_{Idle};
};

} // namespace kvr
