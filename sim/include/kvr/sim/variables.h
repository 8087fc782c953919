#pragma once

// The controller's memory: one 16-bit variable per type letter and address
// listed in the UI definition file, with the rules a write must pass.
// The simulator is single-threaded; nothing here is shared between threads.

#include "kvr/sim/uidef.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::sim {

struct Variable {
    char type = 0; // 'A' analog, 'I' integer, 'D' digital
    std::uint8_t address = 0;
    std::uint16_t value = 0;
    std::uint16_t initial = 0; // the value the variable drifts around
    bool readOnly = false;     // a measurement (window 1)
    bool input = false;        // a digital input (window 2) that toggles now and then
    std::uint16_t limit = 0;   // when not 0, values must stay below it
    bool unsent = true;        // changed since it was last sent to the master
    bool clamped = false;      // a write outside low..high keeps the nearest of them
    std::int16_t low = 0, high = 0;
};

enum class WriteCheck { Ok, Unknown, ReadOnly, OutOfRange };

class Variables {
  public:
    // Rows with a type other than A, I, D or with address 0 are left out and
    // listed in skippedRows(). The first two rows of window 7 are the mode and
    // type indices, limited to the number of names (when there are names).
    // A controller on a bus passes its address as shift, so that no two of
    // them start alike: each analog and integer default moves up by it (down,
    // where up would pass 32767), digital defaults are (address + shift) mod 2.
    explicit Variables(const UiDefinition& def, unsigned shift = 0);

    // Ordered by type (A, I, D), then by address: the order of the enumeration.
    const std::vector<Variable>& all() const { return vars_; }
    std::vector<Variable>& all() { return vars_; }
    const std::vector<std::string>& skippedRows() const { return skipped_; }

    // Position in all(), or -1.
    int find(char type, std::uint8_t address) const;
    WriteCheck check(char type, std::uint8_t address, std::uint16_t value) const;

    // Sets a value; a change marks the variable unsent and counts a change.
    bool set(int pos, std::uint16_t value);
    // The value a write of the master leaves: value, or the nearest limit of
    // a clamped variable.
    std::uint16_t kept(int pos, std::uint16_t value) const;
    // Limits the writes of a variable; false when there is no such variable.
    bool clamp(char type, std::uint8_t address, std::int16_t low, std::int16_t high);
    // Changes so far; the state file is due when this moved.
    std::uint64_t changes() const { return changes_; }

  private:
    void addRow(const UiRow& row, int window7Rank, std::size_t modes, std::size_t types,
                unsigned shift);

    std::vector<Variable> vars_;
    std::vector<std::string> skipped_;
    std::uint64_t changes_ = 0;
};

// Digital variables hold 0 or 1.
inline std::uint16_t digitalValue(std::uint16_t v) {
    return v != 0 ? 1 : 0;
}

} // namespace kvr::sim
