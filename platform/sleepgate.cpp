#include "kvr/sleepgate.h"

namespace kvr {

void SleepGate::sleepUnlessWoken() {
    if (!released_.load()) word_.sleep();
}

void SleepGate::sleepUnlessWoken(const std::function<void()>& told) {
    if (released_.load()) {
        told();
        return;
    }
    word_.sleep(told);
}

void SleepGate::wake() {
    word_.wake();
}

// A release that comes between the test above and the sleep wakes it.
void SleepGate::release() {
    released_.store(true);
    word_.wake();
}

bool SleepGate::asleep() const {
    return word_.asleep();
}

} // namespace kvr
