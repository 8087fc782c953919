#pragma once

// Faults the simulator injects on purpose, chosen on the command line by name:
//   KIND:rate=P[,PARAM=V...]   with probability P for each answer it applies to
//   KIND:nth=N[,PARAM=V...]    on the N-th request (counted from 1) only
// The first fault in command-line order that fires takes the request.

#include "kvr/sim/wire.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kvr::sim {

enum class FaultKind { Silence, Gap, Checksum, Bel, Noise, Truncate, Oversize, Vanish };

struct FaultRule {
    FaultKind kind = FaultKind::Silence;
    double rate = 0.0;
    bool byRate = false;
    unsigned nth = 0;
    unsigned ms = 0;       // gap: length of the pause; vanish: time until the port comes back
    unsigned at = 0;       // gap: bytes sent before the pause (0: half the answer)
    unsigned keep = 0;     // truncate: bytes kept (0: all before the ETX)
    unsigned length = 0;   // oversize: length of the answer
    std::uint8_t byte = 0; // noise: the byte before the STX
    std::string text;      // as given on the command line
};

// Throws std::invalid_argument with a message for the operator.
FaultRule parseFault(const std::string& text);

const char* faultName(FaultKind kind);

// Faults that stand for a request the controller never took: the request is
// not carried out. The others spoil the answer of a request that was.
bool dropsRequest(FaultKind kind);

// Faults of the first kind are chosen before the request is carried out,
// faults of the second kind after, and only for a data answer: a one-byte
// answer has nothing they could change. Within each kind the first fault in
// command-line order that fires takes the request; a rate is a probability
// per request the fault could take.
class FaultPlan {
  public:
    FaultPlan(std::vector<FaultRule> rules, std::uint32_t seed)
        : rules_(std::move(rules)), rng_(seed) {}

    // For the request with this number (from 1); nullptr when none fires.
    const FaultRule* pickDrop(unsigned requestNo) { return pick(requestNo, true); }
    const FaultRule* pickSpoil(unsigned requestNo, bool dataAnswer) {
        return dataAnswer ? pick(requestNo, false) : nullptr;
    }

  private:
    const FaultRule* pick(unsigned requestNo, bool dropping);

    std::vector<FaultRule> rules_;
    std::mt19937 rng_;
};

// An answer as it goes out: its bytes, and a pause before one of them.
struct Transmission {
    Bytes bytes;
    std::size_t pauseBefore = 0; // 0: no pause
    std::chrono::milliseconds pause{0};
};

// The answer spoiled by a fault that does not drop the request (a BEL fault
// gives the single BEL; silence and vanish send nothing and are not given here).
Transmission spoil(const FaultRule& fault, const Bytes& answer);

} // namespace kvr::sim
