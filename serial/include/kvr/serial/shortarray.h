#pragma once

#include <cstdint>
#include <memory>

namespace kvr::serial {

// Traffic tags kept in the high byte of a history entry.
inline constexpr std::uint8_t TagReceived = 1;
inline constexpr std::uint8_t TagSent = 2;
inline constexpr std::uint8_t TagFailed = 3;

// A fixed ring of 16-bit entries (high byte tag, low byte data byte). When it
// is full the oldest unread entry is dropped; an append never fails and never
// allocates.
//
// Threads: none of its own. The ring is not guarded; its owner (ESerialPort)
// serialises the writer and the reader with the slot's mutex.
class EShortArray {
  public:
    explicit EShortArray(std::int16_t capacity);
    EShortArray(const EShortArray&) = delete;
    EShortArray& operator=(const EShortArray&) = delete;

    void Clear();
    void Append(const std::uint8_t* bytes, std::int16_t count, std::uint8_t tag);
    // Takes the next unread entry. With nothing unread it gives 0, 0 and
    // leaves the ring as it is.
    void Get(std::uint8_t& byte, std::uint8_t& tag);
    std::uint16_t Pending() const;
    // Makes everything still held unread again, oldest first.
    void Rewind();

  private:
    void advanceReader();

    std::int16_t Capacity;
    bool Wrapped = false;
    std::unique_ptr<std::uint16_t[]> Data;
    std::int16_t WriteIndex = 0;
    std::int16_t ReadIndex = 0;
    std::int16_t OldestIndex = 0;
};

} // namespace kvr::serial
