/*
 * Advances the plant by one random step; every change goes through Variables::set, which marks the
 * variable unsent and counts the change.
 */
#include "kvr/sim/drift.h"

#include <algorithm>
#include <cstdlib>

namespace kvr::sim {

namespace {

// Works in signed 16-bit: initial 200 gives band 20, so 180 to 220, while initial 30 gets the
// minimum band 5; a value outside its range lands on the nearest edge.
std::uint16_t wander(const Variable& v, std::mt19937& rng) {
    const long initial = static_cast<std::int16_t>(v.initial);
    const long band = std::max(5L, std::labs(initial) / 10);
    const long now = static_cast<std::int16_t>(v.value);
    const long step = std::bernoulli_distribution(0.5)(rng) ? 1 : -1;
    const long next =
        std::clamp(now + step, std::max(initial - band, -32768L), std::min(initial + band, 32767L));
    return static_cast<std::uint16_t>(next);
}

} // namespace

bool driftStep(Variables& vars, std::mt19937& rng) {
    bool changed = false;
    std::bernoulli_distribution moves(1.0 / 3), toggles(1.0 / 60);
    for (std::size_t i = 0; i < vars.all().size(); ++i) {
        const Variable& v = vars.all()[i];
        const int pos = static_cast<int>(i);
        // Digital measurements never wander, and the moves draw is taken only for analog and
        // integer measurements.
        if (v.readOnly && v.type != 'D' && moves(rng))
            changed |= vars.set(pos, wander(v, rng));
        else if (v.input && toggles(rng))
            changed |= vars.set(pos, v.value ? 0 : 1);
    }
    return changed;
}

} // namespace kvr::sim
