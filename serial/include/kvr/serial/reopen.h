#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace kvr::serial {

// A try soon after another: a busy device, a gateway, news from where the
// device can appear.
inline constexpr std::chrono::milliseconds SoonAfterTry{250};
// A missing device or a missing permission without news: a try a second,
// which is the pace of the requests' tries, so it is taken at the end of a
// try; only a wait longer than that (a request with a time-out of its own)
// is ended for it, half a second later.
inline constexpr std::chrono::milliseconds QuietRetry{1000};
inline constexpr std::chrono::milliseconds QuietRetryWake{1500};

// When a port that is lost or could not be opened is worth another open.
// Each failed open plans the next by what failed (its transport knows): when
// the try is due, and when a wait for the device is ended for it. News from
// where the device can appear brings the try forward to a quarter of a
// second after the last; a port that was just lost is due at once. Pure: the
// time is given.
class ReopenSchedule {
  public:
    using Clock = std::chrono::steady_clock;
    struct Plan {
        std::chrono::milliseconds after;     // due
        std::chrono::milliseconds wakeAfter; // a wait is ended for it
    };

    void tried(Clock::time_point now, Plan plan) {
        last_ = now;
        next_ = now + plan.after;
        wake_ = now + plan.wakeAfter;
    }
    // An open that got through (a loss may be paced from it).
    void opened(Clock::time_point now) { opened_ = now; }
    // The loss is seen by the caller's own call: the try is due at once and
    // needs no wake-up, unless the line was opened less than gap ago. A
    // gateway that takes connections and drops them at once is then tried
    // as often as one that refuses them, not as fast as it answers.
    void lost(Clock::time_point now, Clock::duration gap = Clock::duration::zero()) {
        last_ = now;
        next_ = std::max(now, opened_ + gap);
        if (next_ > now)
            wake_ = next_;
        else
            wake_.reset();
    }
    void changed() {
        next_ = std::min(next_, last_ + SoonAfterTry);
        wake_ = next_;
    }
    bool due(Clock::time_point now) const { return now >= next_; }
    Clock::time_point next() const { return next_; }
    // When a wait for the device ends for the next try; none once told.
    std::optional<Clock::time_point> wakeAt() const { return wake_; }
    // A wait has told that the try is due: it is not told again (it stays
    // due until the next open).
    void told() { wake_.reset(); }

  private:
    Clock::time_point last_{};
    Clock::time_point opened_{};
    Clock::time_point next_{};
    std::optional<Clock::time_point> wake_;
};

} // namespace kvr::serial
