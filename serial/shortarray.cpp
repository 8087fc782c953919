/*
 * Keeps a fixed ring of byte-and-tag entries, each stored with the tag in the high byte and the
 * byte in the low one. Append overwrites the oldest entries once the ring is full and pushes the
 * reader ahead when the writer reaches it. Get consumes entries from the reader, and Rewind sets
 * the reader back to the oldest entry kept.
 */
#include "kvr/serial/shortarray.h"

#include <algorithm>

namespace kvr::serial {

// A capacity below 1 is raised to 1, so Data always has a slot.
EShortArray::EShortArray(std::int16_t capacity)
    : Capacity(std::max<std::int16_t>(capacity, 1)),
      Data(std::make_unique<std::uint16_t[]>(static_cast<std::size_t>(Capacity))) {
    Clear();
}

void EShortArray::Clear() {
    std::fill_n(Data.get(), Capacity, std::uint16_t{0});
    Wrapped = false;
    WriteIndex = ReadIndex = OldestIndex = 0;
}

void EShortArray::Append(const std::uint8_t* bytes, std::int16_t count, std::uint8_t tag) {
    for (std::int16_t i = 0; i < count; ++i) {
        Data[static_cast<std::size_t>(WriteIndex)] =
            static_cast<std::uint16_t>(tag << 8 | bytes[i]);
        if (++WriteIndex == Capacity) {
            WriteIndex = 0;
            Wrapped = true;
        }
        // With capacity 4, four appends from empty wrap the writer to 0, set OldestIndex to 1 and
        // push the reader to 1, leaving Pending at 3: at most Capacity minus one entries stay
        // unread, and the oldest unread one is dropped first.
        if (Wrapped) OldestIndex = WriteIndex + 1 == Capacity ? 0 : WriteIndex + 1;
        if (WriteIndex == ReadIndex) advanceReader();
    }
}

void EShortArray::Get(std::uint8_t& byte, std::uint8_t& tag) {
    if (Pending() == 0) {
        byte = tag = 0;
        return;
    }
    std::uint16_t entry = Data[static_cast<std::size_t>(ReadIndex)];
    byte = static_cast<std::uint8_t>(entry & 0xFF);
    tag = static_cast<std::uint8_t>(entry >> 8);
    advanceReader();
}

std::uint16_t EShortArray::Pending() const {
    if (ReadIndex == WriteIndex) return 0;
    if (ReadIndex < WriteIndex) return static_cast<std::uint16_t>(WriteIndex - ReadIndex);
    return static_cast<std::uint16_t>(WriteIndex + Capacity - ReadIndex);
}

void EShortArray::Rewind() {
    ReadIndex = OldestIndex;
}

void EShortArray::advanceReader() {
    if (++ReadIndex == Capacity) ReadIndex = 0;
}

} // namespace kvr::serial
