#pragma once

// The controller's side of the enquiry polls: after a force 1 every variable
// is sent once, block by block in the order of Variables::all(); afterwards
// only variables that changed since they were last sent. A block counts as
// sent when the master acknowledges it; a block that is not acknowledged is
// offered again on the next enquiry, with the values of that moment.

#include "kvr/sim/variables.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvr::sim {

// One data answer: "S" analog or "U" integer values, at most 8; or "B" with
// count bits packed into bytes, bit (i mod 8) of byte (i div 8), at most 64.
struct DataBlockOut {
    char letter = 0;
    std::uint8_t index = 0;
    std::uint8_t count = 0;
    std::vector<std::uint16_t> values; // 16-bit values, or bytes of bits for "B"
};

class Enumerator {
  public:
    explicit Enumerator(Variables& vars) : vars_(vars) {}

    // The block to send now; empty when nothing is left to send (NUL).
    std::optional<DataBlockOut> next();
    // The master acknowledged the block last given by next().
    void acknowledged();
    // Anything but the acknowledgement came after the block: it was not taken.
    void dropOffer() { offered_.reset(); }
    // Force 1: everything is sent again, from the first variable.
    void restart();

  private:
    struct Offered {
        std::size_t first = 0;
        std::size_t end = 0;
        std::vector<std::uint16_t> values;
    };

    std::optional<std::size_t> firstUnsent() const;
    std::size_t blockEnd(std::size_t first) const;
    DataBlockOut makeBlock(std::size_t first, std::size_t end) const;

    Variables& vars_;
    std::size_t cursor_ = 0;
    std::optional<Offered> offered_;
};

} // namespace kvr::sim
