// Feeds arbitrary bytes to the answer receiver as the bytes of one attempt,
// and checks what it makes of them after every byte.
#include "kvr/protocol/frames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace kvr::protocol;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A data answer is complete only when its ETX is the first one after the
// first STX, two characters before the end, and those characters match the
// sum of every byte through the ETX.
bool checksumMatches(const std::uint8_t* data, std::size_t end) {
    if (end < 4 || end > BufSize) return false;
    const std::uint8_t* stx = std::find(data, data + end, STX);
    const std::uint8_t* etx = std::find(stx, data + end, ETX);
    if (etx != data + end - 3) return false;
    std::uint16_t sum = 0;
    for (const std::uint8_t* p = data; p <= etx; ++p)
        sum = checksumAdd(sum, *p);
    return receivedChecksum(etx[1], etx[2]) == sum;
}

void checkVerdict(Receive got, const AnswerReceiver& rx, const std::uint8_t* data, std::size_t end,
                  ReceivePhase before) {
    const std::uint8_t byte = data[end - 1];
    switch (got) {
    case Receive::NeedMore: check(rx.rejection() == Rejection::None); break;
    case Receive::Complete:
        check(rx.rejection() == Rejection::None);
        if (before == ReceivePhase::Start)
            check((byte == NUL || byte == ACK) && rx.start() == static_cast<std::int16_t>(end - 1));
        else
            check(before == ReceivePhase::Checksum && checksumMatches(data, end));
        break;
    case Receive::Invalid:
        // A one-byte answer behind noise is garbled.
        if (before == ReceivePhase::Start)
            check((byte == BEL && rx.rejection() == Rejection::Ignored) ||
                  ((byte == NUL || byte == ACK) && rx.rejection() == Rejection::BadChecksum &&
                   rx.start() != static_cast<std::int16_t>(end - 1)));
        else
            check(before == ReceivePhase::Checksum && rx.rejection() == Rejection::BadChecksum &&
                  !checksumMatches(data, end));
        break;
    }
}

void checkKept(const AnswerReceiver& rx, const std::uint8_t* data, std::size_t size) {
    const std::size_t kept = std::min(size, BufSize);
    check(rx.length() == static_cast<std::int16_t>(std::min<std::size_t>(size, INT16_MAX)));
    check(std::memcmp(rx.bytes(), data, kept) == 0);
    for (std::size_t i = kept; i < BufSize; ++i)
        check(rx.bytes()[i] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AnswerReceiver rx;
    Receive verdict = Receive::NeedMore;
    std::size_t decidedAt = SIZE_MAX - 1;
    for (std::size_t i = 0; i < size; ++i) {
        const ReceivePhase before = rx.phase();
        // A NUL answer whose next byte has its low bit set came within the
        // quiet after it: the request machine takes the NUL as noise.
        if (decidedAt + 1 == i && rx.completeOnNul() && (data[i] & 1)) {
            rx.reopenAfterNul();
            verdict = Receive::NeedMore;
        }
        const Receive got = rx.feed(data[i]);
        if (verdict != Receive::NeedMore) {
            check(got == verdict && rx.phase() == before);
            continue;
        }
        check(rx.phase() >= before);
        checkVerdict(got, rx, data, i + 1, before);
        verdict = got;
        if (got != Receive::NeedMore) decidedAt = i;
    }
    checkKept(rx, data, size);

    if (verdict == Receive::Complete) {
        DataBlock answer{};
        Buffer tx{};
        Buffer from{};
        const std::size_t kept = std::min(size, BufSize);
        const auto start = static_cast<std::size_t>(rx.start());
        check(start < kept);
        std::memcpy(from, rx.bytes() + start, kept - start);
        check(from[0] == STX || from[0] == NUL || from[0] == ACK);
        const std::int16_t ack = decodeAnswer(from, answer, tx);
        check(ack == 0 || (ack == 1 && tx[0] == ACK));
    }
    rx.reset();
    checkKept(rx, data, 0);
    return 0;
}
