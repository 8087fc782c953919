#pragma once

// The bytes on the wire: request frames, the checksum, recognising and
// decoding an answer. Pure functions of bytes; the builder and the decoder
// hand their log lines to a sink that the caller gives them.
//
// Threads: nothing here is shared, so any thread may call the functions. An
// AnswerReceiver belongs to the one thread that feeds it.

#include "kvr/protocol/records.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kvr::protocol {

inline constexpr std::size_t BufSize = 128;
using Buffer = std::uint8_t[BufSize];

// Checksum accumulator: start at 0, add every byte from STX through ETX.
inline std::uint16_t checksumAdd(std::uint16_t sum, std::uint8_t byte) {
    return static_cast<std::uint16_t>((sum + byte) % 256);
}

// The two checksum characters of a sum: each half + 0x30.
inline std::uint8_t checksumHigh(std::uint16_t sum) {
    return static_cast<std::uint8_t>((sum % 256) / 16 + 0x30);
}
inline std::uint8_t checksumLow(std::uint16_t sum) {
    return static_cast<std::uint8_t>(sum % 16 + 0x30);
}

// The value carried by two received checksum characters.
inline std::uint16_t receivedChecksum(std::uint8_t c1, std::uint8_t c2) {
    return static_cast<std::uint16_t>(((c1 - 0x30) & 0x0F) * 16 + ((c2 - 0x30) & 0x0F));
}

// Takes log lines, one zero-terminated line a call. An empty sink drops them.
using LineSink = std::function<void(const char* line)>;

// Hex digits: upper case when sending; anything but 0-9 and A-F reads as 15.
std::uint8_t hexChar(unsigned nibble);
unsigned hexValue(std::uint8_t ch);

// Builds the frame of a request into tx and returns its length; 0 (and the
// unknown-request line to log) for a code outside 1..8. A packet never
// carries more than the eight values a block holds.
std::int16_t buildFrame(std::uint8_t requestCode, std::uint8_t address, const DataBlock& request,
                        Buffer& tx, const LineSink& log = {});

// Decodes a complete answer (rx from its first byte; the buffer is the whole
// receive buffer) into the answer block. Puts the acknowledgement into tx
// when one is due and returns its length (0 or 1); tx is cleared first. An
// unknown letter or first byte gives a line to log.
std::int16_t decodeAnswer(const Buffer& rx, DataBlock& answer, Buffer& tx,
                          const LineSink& log = {});

// What a received byte makes of the answer so far.
enum class Receive : std::uint8_t { NeedMore, Complete, Invalid };

// Why an answer is invalid: the controller ignored the command (0x07), or
// the checksum characters do not match the bytes before them.
enum class Rejection : std::uint8_t { None, Ignored, BadChecksum };

// Where the answer stands: waiting for its first byte that counts, inside a
// data answer up to its ETX, or in the two checksum characters.
enum class ReceivePhase : std::uint8_t { Start, Body, Checksum };

// Recognises an answer byte by byte, as the bytes of one attempt arrive.
// Before an STX, 0x00 and 0x06 complete the answer and 0x07 makes it invalid;
// any other byte is kept and waited past. A 0x00 or 0x06 after such noise is
// a garbled answer, invalid: it cannot be told from a damaged data answer. After the STX the answer
// runs to the first ETX and is complete when the two characters after it match the sum of every
// byte from the first one of the attempt through the ETX (noise before the STX included). An answer
// longer than the buffer never matches. Bytes fed after the answer is complete or invalid are kept
// and counted, and change nothing.
class AnswerReceiver {
  public:
    // Starts a new attempt: empty, zeroed buffer, sum 0.
    void reset();
    Receive feed(std::uint8_t byte);

    // A lone 0x00 was taken as the answer; more bytes of the same answer
    // make it noise again: the receiver goes on waiting for the first byte
    // that counts (the 0x00 stays kept and in the sum, to which it adds 0).
    bool completeOnNul() const;
    void reopenAfterNul();

    ReceivePhase phase() const { return phase_; }
    Rejection rejection() const { return rejection_; }
    // Where the answer starts in bytes(): the byte that decided it (STX,
    // 0x00 or 0x06), after any 0x00 taken as noise.
    std::int16_t start() const { return start_; }
    // The bytes kept, the first in rx[0]; the rest of the buffer is zero.
    const Buffer& bytes() const { return rx_; }
    // Every byte fed since the reset, also those that did not fit.
    std::int16_t length() const { return length_; }

  private:
    void keep(std::uint8_t byte);
    Receive decide(Receive verdict, Rejection why = Rejection::None);
    Receive feedStart(std::uint8_t byte);
    Receive feedChecksum();

    Buffer rx_{};
    std::int16_t length_ = 0;
    std::int16_t start_ = 0;
    std::uint16_t sum_ = 0;
    std::uint8_t checksumChars_ = 0;
    ReceivePhase phase_ = ReceivePhase::Start;
    Receive verdict_ = Receive::NeedMore;
    Rejection rejection_ = Rejection::None;
};

} // namespace kvr::protocol
