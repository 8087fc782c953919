#pragma once

#include <atomic>
#include <cstdint>

namespace kvr {

// The sleep and wake of a worker thread, with an explicit asleep state.
//
// Threads: the worker calls sleepUnlessWoken(); any other thread calls wake(),
// asleep() and release(). A wake() that comes while the worker is on its way to
// sleep is not lost: it is remembered and the next sleepUnlessWoken() returns
// at once.
class SleepGate {
  public:
    // The gate starts with the worker asleep ("created suspended").
    explicit SleepGate(bool startAsleep = true) : state_(startAsleep ? Asleep : Awake) {}

    // Worker: marks the thread asleep and waits until woken or released.
    // Returns at once when a wake-up came since the last sleep.
    void sleepUnlessWoken();

    // Worker: marks the thread asleep without waiting (before the first start).
    void markAsleep();

    // Any thread: wakes the worker, or keeps it from falling asleep.
    void wake();

    // Any thread: wakes the worker for good; later sleeps return at once.
    void release();

    // Any thread: the worker is asleep (or about to be) with no wake-up pending.
    bool asleep() const;

  private:
    // One futex word: the sleep is the only system call, and a wake-up makes
    // one only when the worker is asleep.
    static constexpr std::uint32_t Awake = 0;
    static constexpr std::uint32_t Pending = 1; // a wake-up kept
    static constexpr std::uint32_t Asleep = 2;
    std::atomic<std::uint32_t> state_;
    std::atomic<bool> released_{false};
};

} // namespace kvr
