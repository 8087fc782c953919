#include "kvr/sleepgate.h"

namespace kvr {

void SleepGate::sleepUnlessWoken() {
    std::unique_lock lock(mutex_);
    if (wakePending_ || released_) {
        wakePending_ = false;
        asleep_ = false;
        return;
    }
    asleep_ = true;
    cv_.wait(lock, [this] { return wakePending_ || released_; });
    wakePending_ = false;
    asleep_ = false;
}

void SleepGate::markAsleep() {
    std::lock_guard lock(mutex_);
    asleep_ = true;
}

void SleepGate::wake() {
    {
        std::lock_guard lock(mutex_);
        wakePending_ = true;
        asleep_ = false;
    }
    cv_.notify_all();
}

void SleepGate::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        asleep_ = false;
    }
    cv_.notify_all();
}

bool SleepGate::asleep() const {
    std::lock_guard lock(mutex_);
    return asleep_;
}

} // namespace kvr
