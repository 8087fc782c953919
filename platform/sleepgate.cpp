#include "kvr/sleepgate.h"

#include "kvr/wakeword.h"

namespace kvr {

void SleepGate::sleepUnlessWoken() {
    std::uint32_t seen = Awake;
    // Asleep already: created so, or marked before the first start.
    if (!released_.load() && (state_.compare_exchange_strong(seen, Asleep) || seen == Asleep)) {
        while (state_.load() == Asleep)
            futexWait(state_, Asleep);
    }
    state_.exchange(Awake); // the wake-up is taken, with what its waker wrote
}

void SleepGate::markAsleep() {
    std::uint32_t seen = Awake;
    state_.compare_exchange_strong(seen, Asleep);
}

void SleepGate::wake() {
    if (state_.exchange(Pending) == Asleep) futexWake(state_);
}

void SleepGate::release() {
    released_.store(true);
    wake();
}

bool SleepGate::asleep() const {
    return state_.load() == Asleep;
}

} // namespace kvr
