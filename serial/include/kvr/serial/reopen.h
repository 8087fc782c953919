#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace kvr::serial {

// A try soon after another: a busy device, a gateway, news from where the
// device can appear.
inline constexpr std::chrono::milliseconds SoonAfterTry{250};
// A missing device or a missing permission without news: a try a second,
// which is the pace of the requests' tries, so it needs no wake-up of its own.
inline constexpr std::chrono::milliseconds QuietRetry{1000};

// When a port that is lost or could not be opened is worth another open.
// Each failed open plans the next by what failed (its transport knows);
// news from where the device can appear brings the next try forward to a
// quarter of a second after the last; a port that was just lost is due at
// once. A plan that wakes ends a wait for the device when it is due; one that
// does not is only due (the caller tries at its next turn). Pure: the time
// is given.
class ReopenSchedule {
  public:
    using Clock = std::chrono::steady_clock;
    struct Plan {
        std::chrono::milliseconds after;
        bool wake;
    };

    void tried(Clock::time_point now, Plan plan) {
        last_ = now;
        next_ = now + plan.after;
        wake_ = plan.wake;
    }
    // The loss is seen by the caller's own call: the try is due at once and
    // needs no wake-up.
    void lost(Clock::time_point now) {
        next_ = now;
        wake_ = false;
    }
    void changed() {
        next_ = std::min(next_, last_ + SoonAfterTry);
        wake_ = true;
    }
    bool due(Clock::time_point now) const { return now >= next_; }
    Clock::time_point next() const { return next_; }
    // When a wait for the device ends for the next try; none when the plan
    // does not wake.
    std::optional<Clock::time_point> wakeAt() const {
        return wake_ ? std::optional(next_) : std::nullopt;
    }
    // A wait has told that the try is due: it is not told again (it stays
    // due until the next open).
    void told() { wake_ = false; }

  private:
    Clock::time_point last_{};
    Clock::time_point next_{};
    bool wake_ = false;
};

} // namespace kvr::serial
