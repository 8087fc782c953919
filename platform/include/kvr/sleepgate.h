#pragma once

#include "kvr/wakeword.h"

#include <atomic>
#include <functional>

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
    explicit SleepGate(bool startAsleep = true) : word_(startAsleep) {}

    // Worker: marks the thread asleep and waits until woken or released.
    // Returns at once when a wake-up came since the last sleep. told(), when
    // given, is called once the thread counts as asleep, before it waits: a
    // client who hears what told() tells finds the worker asleep, and its
    // wake-up is kept.
    void sleepUnlessWoken(const std::function<void()>& told = {});

    // Any thread: wakes the worker, or keeps it from falling asleep.
    void wake();

    // Any thread: wakes the worker for good; later sleeps return at once.
    void release();

    // Any thread: the worker is asleep (or about to be) with no wake-up pending.
    bool asleep() const;

  private:
    WakeWord word_;
    std::atomic<bool> released_{false};
};

} // namespace kvr
