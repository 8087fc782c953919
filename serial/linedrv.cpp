/*
 * Exports the library's C entry points: each finds the slot for its port number with findSlot and
 * forwards the call to that ESerialPort, answering 0 when there is no slot. The answers become the
 * plain integers and the fixed ComLineState layout that callers see.
 */
#include "linedrv.h"

#include "kvr/serial/porttable.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

using kvr::serial::findSlot;

std::uint32_t _ComOpen(std::uint8_t port, std::uint16_t baud, std::uint8_t parity,
                       std::uint8_t byteSize, std::uint8_t stopBits) {
    auto* slot = findSlot(port);
    return slot ? slot->Open(port, {baud, parity, byteSize, stopBits}) : 0;
}

std::uint8_t _ComClose(std::int16_t port) {
    auto* slot = findSlot(port);
    return slot ? slot->Close() : 0;
}

std::int32_t _ComWriteStr(std::int16_t port, const std::uint8_t* data, std::int32_t count) {
    auto* slot = findSlot(port);
    return slot ? slot->Write(data, count) : 0;
}

std::int32_t _ComReadStr(std::int16_t port, std::uint8_t* buffer, std::int32_t count) {
    auto* slot = findSlot(port);
    return slot ? slot->Read(buffer, count) : 0;
}

std::int32_t _ComGetResult(std::int16_t port, std::int16_t index) {
    auto* slot = findSlot(port);
    return slot ? slot->GetResult(index) : 0;
}

std::uint16_t _ComInQueue(std::int16_t port) {
    auto* slot = findSlot(port);
    return slot ? slot->UpdateStatus() : 0;
}

std::uint16_t _ComOutQueue(std::int16_t port) {
    auto* slot = findSlot(port);
    // UpdateStatus answers the input queue, so the output queue is taken from a snapshot after a
    // refresh that asks for it (outQueueToo); a closed port answers 0 without asking the driver.
    if (!slot || !slot->isOpen()) return 0;
    slot->UpdateStatus(true);
    return slot->snapshot().counters.OutQueue;
}

std::int32_t _ComSetLine(std::int16_t port, std::int16_t line) {
    auto* slot = findSlot(port);
    return slot ? slot->SetLine(line, true) : 0;
}

std::int32_t _ComClearLine(std::int16_t port, std::int16_t line) {
    auto* slot = findSlot(port);
    return slot ? slot->SetLine(line, false) : 0;
}

std::int32_t _ComWaitInput(std::int16_t port, std::int32_t ms) {
    auto* slot = findSlot(port);
    if (!slot) {
        // With no slot the call still spends ms idle, with no descriptor to watch, so a caller
        // that polls in a loop does not spin.
        kvr::serial::backend::idleWait(-1, ms);
        return 0;
    }
    // Input becomes 1 and Changed (a try at opening again is due) becomes 2; any other outcome,
    // such as Quiet or HungUp, becomes 0.
    switch (slot->waitInput(ms)) {
    case kvr::serial::backend::WaitResult::Input: return 1;
    case kvr::serial::backend::WaitResult::Changed: return 2;
    default: return 0;
    }
}

std::int32_t _ComBreakWait(std::int16_t port) {
    auto* slot = findSlot(port);
    if (!slot) return 0;
    slot->breakWait();
    return 1;
}

namespace {

// At most size - 1 bytes are copied and the rest is zero-filled, so the field always ends in a NUL
// and holds no stale bytes. For example, a 300-character path put into Device (256) keeps its
// first 255 characters. size must be at least 1.
void copyText(char* to, std::size_t size, const std::string& text) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(to, text.data(), n);
    std::memset(to + n, 0, size - n);
}

} // namespace

std::int32_t _ComGetLineState(std::int16_t port, ComLineState* state) {
    auto* slot = findSlot(port);
    if (!slot || !state) return 0;
    // Filled under the slot's lock, so that state, cause and texts come from one instant and never
    // from a worker halfway through an update.
    slot->lookAtLine([state](const kvr::serial::LineInfo& info) {
        state->State = static_cast<std::int32_t>(info.state);
        state->Cause = static_cast<std::int32_t>(info.cause);
        state->Error = info.err;
        copyText(state->Device, sizeof state->Device, info.device);
        copyText(state->Group, sizeof state->Group, info.group);
        state->RoundTripUs = static_cast<std::int32_t>(info.roundTripUs);
        // An open port is never due. Any other port is due once now reaches retryAt, so a closed
        // slot, whose retryAt is not later than now, reads 1.
        state->RetryDue = info.state != kvr::serial::LineState::Open &&
                          std::chrono::steady_clock::now() >= info.retryAt;
    });
    return 1;
}
