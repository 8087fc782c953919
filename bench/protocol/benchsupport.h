#pragma once

// What the protocol server's benchmarks share: the window that takes the
// completion messages, the process's processor time, a percentile, and the
// move of the worker to another port once its last request has ended.

#include "dxlnk.h"
#include "harness.h"
#include "kvr/window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace kvr::bench {

// Wakes the client when a completion message arrives.
class DoneWindow : public kvr::MessageTarget {
  public:
    bool post(std::uint32_t, std::uintptr_t, std::intptr_t) override {
        {
            std::lock_guard lock(mutex_);
            ++posts_;
        }
        cv_.notify_one();
        return true;
    }
    // Waits for a message after the given count; false when the time is up.
    template <class TimePoint> bool waitPast(long seen, TimePoint until) {
        std::unique_lock lock(mutex_);
        return cv_.wait_until(lock, until, [&] { return posts_ > seen; });
    }
    long posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long posts_ = 0;
};

// User and system time of the whole process so far.
inline double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

// Lets the last request of a figure end before the worker moves to another port.
inline void switchPort(std::uint8_t port) {
    using namespace std::chrono_literals;
    kvr::test::waitUntil([] { return _DXLNKIsProtocolBusy() == 0; }, 8000ms);
    _DXLNKSetComParams(port, 9600, 2, 8, 2);
}

} // namespace kvr::bench
