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
#include <functional>

namespace kvr {

class WakeWord {
  public:
    using Clock = std::chrono::steady_clock;

    // Created asleep, the first sleep waits for a wake-up as any other does.
    explicit WakeWord(bool asleep = false) : state_(asleep ? Sleeping : Idle) {}

    // Sleeper: until a wake-up comes (true) or the time is reached (false).
    bool sleepUntil(Clock::time_point until);
    // Sleeper: until a wake-up comes; told(), when given, is called once the
    // sleeper counts as asleep (or has found a wake-up kept), before it waits.
    void sleep(const std::function<void()>& told = {});
    // Any thread.
    void wake();
    // Any thread: the sleeper is asleep (or about to be) with no wake-up kept.
    bool asleep() const { return state_.load() == Sleeping; }

  private:
    bool sleepUntil(const Clock::time_point* until, std::function<void()> told);

    static constexpr std::uint32_t Idle = 0;     // no wake-up kept, not asleep
    static constexpr std::uint32_t Pending = 1;  // a wake-up kept
    static constexpr std::uint32_t Sleeping = 2; // asleep, no wake-up yet
    std::atomic<std::uint32_t> state_;
};

} // namespace kvr
