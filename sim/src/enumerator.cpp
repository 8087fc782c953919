/*
 * Sends variables in blocks of consecutive unsent ones, resuming past the last acknowledged block
 * and wrapping at the end. next() records the values it offered; acknowledged() clears unsent only
 * where a variable still holds that value, so a change made during the exchange is sent again
 * later.
 */
#include "kvr/sim/enumerator.h"

namespace kvr::sim {

namespace {

std::size_t maxPerBlock(char type) {
    return type == 'D' ? 64 : 8;
}

char answerLetter(char type) {
    return type == 'A' ? 'S' : type == 'I' ? 'U' : 'B';
}

} // namespace

// Wraps around from the cursor; with no variables the loop never runs, so the modulo never divides
// by zero.
std::optional<std::size_t> Enumerator::firstUnsent() const {
    const auto& v = vars_.all();
    for (std::size_t k = 0; k < v.size(); ++k) {
        const std::size_t i = (cursor_ + k) % v.size();
        if (v[i].unsent) return i;
    }
    return std::nullopt;
}

// Consecutive addresses of one type, up to a block's capacity; unchanged
// variables at the end of the run are left for later.
std::size_t Enumerator::blockEnd(std::size_t first) const {
    const auto& v = vars_.all();
    std::size_t end = first + 1;
    while (end < v.size() && end - first < maxPerBlock(v[first].type) &&
           v[end].type == v[first].type && v[end].address == v[end - 1].address + 1)
        ++end;
    // Stops at first, which firstUnsent found unsent; e.g. a run A1..A5 with only A1 and A3 unsent
    // gives a block A1..A3.
    while (!v[end - 1].unsent)
        --end;
    return end;
}

DataBlockOut Enumerator::makeBlock(std::size_t first, std::size_t end) const {
    const auto& v = vars_.all();
    DataBlockOut b;
    b.letter = answerLetter(v[first].type);
    b.index = v[first].address;
    b.count = static_cast<std::uint8_t>(end - first);
    if (b.letter != 'B') {
        for (std::size_t i = first; i < end; ++i)
            b.values.push_back(v[i].value);
        return b;
    }
    // E.g. 10 inputs give two bytes, the tenth in bit 1 of the second.
    b.values.assign((end - first + 7) / 8, 0);
    for (std::size_t i = first; i < end; ++i)
        if (v[i].value) b.values[(i - first) / 8] |= 1u << ((i - first) % 8);
    return b;
}

std::optional<DataBlockOut> Enumerator::next() {
    offered_.reset();
    const auto first = firstUnsent();
    if (!first) return std::nullopt;
    const std::size_t end = blockEnd(*first);
    Offered o{*first, end, {}};
    for (std::size_t i = *first; i < end; ++i)
        o.values.push_back(vars_.all()[i].value);
    offered_ = std::move(o);
    return makeBlock(*first, end);
}

void Enumerator::acknowledged() {
    // An ACK with no outstanding offer (after dropOffer, restart or a second ACK) changes nothing.
    if (!offered_) return;
    auto& v = vars_.all();
    for (std::size_t i = offered_->first; i < offered_->end; ++i)
        if (v[i].value == offered_->values[i - offered_->first]) v[i].unsent = false;
    cursor_ = offered_->end % v.size();
    offered_.reset();
}

void Enumerator::restart() {
    for (Variable& v : vars_.all())
        v.unsent = true;
    cursor_ = 0;
    offered_.reset();
}

} // namespace kvr::sim
