#pragma once

// The life of the plant between polls: measurements wander slowly around
// their initial values, digital inputs toggle now and then.

#include "kvr/sim/variables.h"

#include <random>

namespace kvr::sim {

// One step of the plant: each measurement moves by one count with
// probability 1/3, within a band around its initial value (a tenth of it,
// at least 5 counts); each digital input toggles with probability 1/60.
// Returns true when something changed.
bool driftStep(Variables& vars, std::mt19937& rng);

} // namespace kvr::sim
