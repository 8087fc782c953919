/*
 * Keeps three fixed tables of ValueCell, one each for types 'A', 'I' and 'D', addressed from 1 to
 * Size, each cell holding a shown, a pending and a received value plus flag bits. storeReceived
 * records an incoming value and marks the cell for refresh when it differs from the shown one, and
 * takeRefresh later moves it into shown. Writes are queued by setting WriteFlag with a pending
 * value and are picked out highest address first. The public readers lock mutex_ through cell;
 * find and flagged take no lock, so the methods that lock call them while holding it.
 */
#include "kvr/app/valuetables.h"

#include <utility>

namespace kvr::app {

bool ValueTables::hasTable(char type) {
    return type == 'A' || type == 'I' || type == 'D';
}

ValueCell* ValueTables::find(char type, int address) {
    return const_cast<ValueCell*>(std::as_const(*this).find(type, address));
}

// Addresses run from 1 to Size and map to index address - 1, so address 1 is index 0; 0, Size + 1
// or any type but the three letters give nullptr.
const ValueCell* ValueTables::find(char type, int address) const {
    if (address < 1 || address > Size) return nullptr;
    switch (type) {
    case 'A': return &analog_[address - 1];
    case 'I': return &integer_[address - 1];
    case 'D': return &digital_[address - 1];
    default: return nullptr;
    }
}

ValueCell ValueTables::cell(char type, int address) const {
    std::lock_guard lock(mutex_);
    const ValueCell* c = find(type, address);
    // An address or type with no cell reads as a default ValueCell, so the getters answer with its
    // fields rather than failing.
    return c ? *c : ValueCell{};
}

std::int16_t ValueTables::shown(char type, int address) const {
    return cell(type, address).shown;
}

std::int16_t ValueTables::pending(char type, int address) const {
    return cell(type, address).pending;
}

std::int16_t ValueTables::received(char type, int address) const {
    return cell(type, address).received;
}

bool ValueTables::writeFlag(char type, int address) const {
    return (cell(type, address).flags & WriteFlag) != 0;
}

void ValueTables::setShown(char type, int address, std::int16_t value) {
    update(type, address, [&](ValueCell& c) { c.shown = value; });
}

void ValueTables::setPending(char type, int address, std::int16_t value) {
    update(type, address, [&](ValueCell& c) { c.pending = value; });
}

void ValueTables::storeReceived(char type, int address, std::int16_t value) {
    update(type, address, [&](ValueCell& c) {
        c.received = value;
        c.flags |= ReceivedMark;
        // RefreshFlag is set only on a change: with shown 5, receiving 7 flags the cell, receiving
        // 5 does not. The flag stays set until takeRefresh clears it.
        if (value != c.shown) c.flags |= RefreshFlag;
    });
}

bool ValueTables::wasReceived(char type, int address) const {
    return (cell(type, address).flags & ReceivedMark) != 0;
}

void ValueTables::forgetReceived() {
    std::lock_guard lock(mutex_);
    for (auto* table : {analog_, integer_, digital_})
        for (int i = 0; i < Size; ++i)
            table[i].flags &= static_cast<std::uint8_t>(~ReceivedMark);
}

void ValueTables::markNotTaken(char type, int address) {
    update(type, address, [](ValueCell& c) { c.flags |= NotTakenMark; });
}

bool ValueTables::notTaken(char type, int address) const {
    return (cell(type, address).flags & NotTakenMark) != 0;
}

void ValueTables::forgetNotTaken() {
    std::lock_guard lock(mutex_);
    for (auto* table : {analog_, integer_, digital_})
        for (int i = 0; i < Size; ++i)
            table[i].flags &= static_cast<std::uint8_t>(~NotTakenMark);
}

// With shown 5, received 7 and RefreshFlag set, this makes shown 7, clears the flag and returns
// true; a second call returns false and changes nothing.
bool ValueTables::takeRefresh(char type, int address) {
    bool taken = false;
    update(type, address, [&](ValueCell& c) {
        if (!(c.flags & RefreshFlag)) return;
        c.shown = c.received;
        c.flags &= static_cast<std::uint8_t>(~RefreshFlag);
        taken = true;
    });
    return taken;
}

void ValueTables::setWriteFlag(char type, int address) {
    update(type, address, [](ValueCell& c) { c.flags |= WriteFlag; });
}

void ValueTables::clearWriteFlag(char type, int address) {
    update(type, address, [](ValueCell& c) { c.flags &= static_cast<std::uint8_t>(~WriteFlag); });
}

void ValueTables::markShownForWrite(char type, int address) {
    update(type, address, [](ValueCell& c) {
        // Queues the value on display as the one to write, overwriting any earlier pending value.
        c.pending = c.shown;
        c.flags |= WriteFlag;
    });
}

// Takes no lock, so the caller must already hold mutex_. The address is narrowed to std::uint8_t
// for PendingWrite.
std::optional<PendingWrite> ValueTables::flagged(char type, int address) const {
    const ValueCell* c = find(type, address);
    if (!c || !(c->flags & WriteFlag)) return std::nullopt;
    return PendingWrite{type, static_cast<std::uint8_t>(address), c->pending};
}

std::optional<PendingWrite> ValueTables::highestDigitalWrite() const {
    std::lock_guard lock(mutex_);
    for (int address = Size; address >= 1; --address)
        if (auto w = flagged('D', address)) return w;
    return std::nullopt;
}

std::optional<PendingWrite> ValueTables::highestAnalogIntegerWrite() const {
    std::lock_guard lock(mutex_);
    // At each address 'I' is checked before 'A', so an 'I' write at 5 wins over an 'A' write at 5,
    // while an 'A' write at 6 wins over both.
    for (int address = Size; address >= 1; --address) {
        if (auto w = flagged('I', address)) return w;
        if (auto w = flagged('A', address)) return w;
    }
    return std::nullopt;
}

std::size_t ValueTables::writesPending() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto* table : {analog_, integer_, digital_})
        for (int i = 0; i < Size; ++i)
            if (table[i].flags & WriteFlag) ++count;
    return count;
}

void ValueTables::clear() {
    std::lock_guard lock(mutex_);
    for (auto* table : {analog_, integer_, digital_})
        for (int i = 0; i < Size; ++i)
            table[i] = ValueCell{};
}

} // namespace kvr::app
