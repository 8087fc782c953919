#include "kvr/sleepgate.h"

namespace kvr {

void SleepGate::sleepUnlessWoken(const std::function<void()>& told) {
    if (!released_.load())
        word_.sleep(told);
    else if (told)
        told();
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
