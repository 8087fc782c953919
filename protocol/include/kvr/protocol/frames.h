#pragma once

// The bytes on the wire: request frames, the checksum, answer decoding.
// Pure functions of bytes; the only outside effect is the log lines that the
// builder and the decoder send to the log service.

#include <cstddef>
#include <cstdint>

#include "kvr/protocol/records.h"

namespace kvr::protocol {

inline constexpr std::size_t BufSize = 128;
using Buffer = std::uint8_t[BufSize];

// Checksum accumulator: start at 0, add every byte from STX through ETX.
inline std::uint16_t checksumAdd(std::uint16_t sum, std::uint8_t byte) {
    return static_cast<std::uint16_t>((sum + byte) % 256);
}

// The two checksum characters of a sum: each half + 0x30.
inline std::uint8_t checksumHigh(std::uint16_t sum) { return static_cast<std::uint8_t>((sum % 256) / 16 + 0x30); }
inline std::uint8_t checksumLow(std::uint16_t sum) { return static_cast<std::uint8_t>(sum % 16 + 0x30); }

// The value carried by two received checksum characters.
inline std::uint16_t receivedChecksum(std::uint8_t c1, std::uint8_t c2) {
    return static_cast<std::uint16_t>(((c1 - 0x30) & 0x0F) * 16 + ((c2 - 0x30) & 0x0F));
}

// Hex digits: upper case when sending; anything but 0-9 and A-F reads as 15.
std::uint8_t hexChar(unsigned nibble);
unsigned hexValue(std::uint8_t ch);

// Builds the frame of a request into tx and returns its length; 0 (and the
// unknown-request log line) for a code outside 1..8. A packet never carries
// more than the eight values a block holds.
std::int16_t buildFrame(std::uint8_t requestCode, std::uint8_t address, const DataBlock& request,
                        Buffer& tx);

// Decodes a complete answer (rx from its first byte; the buffer is the whole
// receive buffer) into the answer block. Puts the acknowledgement into tx
// when one is due and returns its length (0 or 1); tx is cleared first.
std::int16_t decodeAnswer(const Buffer& rx, DataBlock& answer, Buffer& tx);

} // namespace kvr::protocol
