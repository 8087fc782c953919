/*
 * Builds the simulated controller's table of variables from the UI definition's rows, with one
 * entry per type and address, and applies and checks writes to them. Rows sharing a type and
 * address merge into one entry whose read-only and input flags accumulate. The first two rows of
 * window 7 start at 0 and are limited by the counts of mode and type names. The constructor sorts
 * the table (A, then I, then D, each by address), so positions from find are stable only once it
 * returns. set counts changes and marks values unsent, and clamp stores the limits that kept
 * applies.
 */
#include "kvr/sim/variables.h"

#include <algorithm>
#include <tuple>

namespace kvr::sim {

namespace {

int typeRank(char type) {
    return type == 'A' ? 0 : type == 'I' ? 1 : 2;
}

bool before(const Variable& a, const Variable& b) {
    return std::tuple(typeRank(a.type), a.address) < std::tuple(typeRank(b.type), b.address);
}

// Something plausible for a parameter without a given value: a number in the
// tens, in the row's units and decimals; digital variables alternate.
std::uint16_t plausibleValue(const UiRow& row, unsigned shift) {
    // For a non-digital row at address 10 with one decimal and shift 0: 10 + 70 % 50 = 30, times
    // 10 gives 300 (30.0 shown). Shift 5 makes it 305. When adding the shift would pass 32767 it
    // is subtracted instead, so the value always fits a signed 16-bit number.
    if (row.type == 'D') return (row.address + shift) % 2;
    long v = 10 + (row.address * 7) % 50;
    for (int d = 0; d < std::min<int>(row.decimals, 3); ++d)
        v *= 10;
    v = std::min<long>(v, 32767);
    const long by = static_cast<long>(shift);
    v = v + by <= 32767 ? v + by : v - by;
    return static_cast<std::uint16_t>(v);
}

} // namespace

Variables::Variables(const UiDefinition& def, unsigned shift) {
    int window7Rank = 0;
    for (const UiRow& row : def.rows) {
        // Only window-7 rows are counted, in definition order, so the first one gets rank 0 and
        // the second rank 1; every other row passes -1.
        const int rank = row.windowIndex == 7 ? window7Rank++ : -1;
        addRow(row, rank, def.modeNames.size(), def.typeNames.size(), shift);
    }
    // Sorting happens once all rows are added, since addRow finds earlier entries by position in
    // the unsorted table.
    std::sort(vars_.begin(), vars_.end(), before);
}

void Variables::addRow(const UiRow& row, int window7Rank, std::size_t modes, std::size_t types,
                       unsigned shift) {
    if ((row.type != 'A' && row.type != 'I' && row.type != 'D') || row.address == 0) {
        skipped_.push_back(row.name);
        return;
    }
    int pos = find(row.type, row.address);
    if (pos < 0) {
        Variable v;
        v.type = row.type;
        v.address = row.address;
        // The first two window-7 rows start at 0, which always lies inside their name-list limit.
        v.value = v.initial = window7Rank == 0 || window7Rank == 1 ? 0 : plausibleValue(row, shift);
        vars_.push_back(v);
        pos = static_cast<int>(vars_.size()) - 1;
    }
    Variable& v = vars_[pos];
    // The flags are OR-ed across rows: once any row of this type and address lies in window 1, the
    // variable stays read-only.
    v.readOnly = v.readOnly || row.windowIndex == 1;
    v.input = v.input || (row.windowIndex == 2 && row.type == 'D');
    if (window7Rank == 0 && modes > 0) v.limit = static_cast<std::uint16_t>(modes);
    if (window7Rank == 1 && types > 0) v.limit = static_cast<std::uint16_t>(types);
}

int Variables::find(char type, std::uint8_t address) const {
    for (std::size_t i = 0; i < vars_.size(); ++i)
        if (vars_[i].type == type && vars_[i].address == address) return static_cast<int>(i);
    return -1;
}

WriteCheck Variables::check(char type, std::uint8_t address, std::uint16_t value) const {
    const int pos = find(type, address);
    if (pos < 0) return WriteCheck::Unknown;
    const Variable& v = vars_[pos];
    if (v.readOnly) return WriteCheck::ReadOnly;
    // A limit of 0 means no limit; otherwise the limit itself is out of range, so with one mode
    // name only 0 passes.
    if (v.limit != 0 && value >= v.limit) return WriteCheck::OutOfRange;
    return WriteCheck::Ok;
}

bool Variables::set(int pos, std::uint16_t value) {
    Variable& v = vars_[pos];
    // Digital values are normalised before the comparison, so a write that normalises to the
    // current value returns false and neither counts a change nor marks the value unsent.
    if (v.type == 'D') value = digitalValue(value);
    if (v.value == value) return false;
    v.value = value;
    v.unsent = true;
    ++changes_;
    return true;
}

std::uint16_t Variables::kept(int pos, std::uint16_t value) const {
    const Variable& v = vars_[pos];
    if (!v.clamped) return value;
    // The value is clamped as signed 16 bits: 65535 is taken as -1 before it is held between low
    // and high.
    return static_cast<std::uint16_t>(std::clamp(static_cast<std::int16_t>(value), v.low, v.high));
}

bool Variables::clamp(char type, std::uint8_t address, std::int16_t low, std::int16_t high) {
    const int pos = find(type, address);
    if (pos < 0) return false;
    Variable& v = vars_[pos];
    v.clamped = true;
    v.low = low;
    v.high = high;
    return true;
}

} // namespace kvr::sim
