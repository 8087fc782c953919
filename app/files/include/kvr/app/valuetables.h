#pragma once

// The user panel's value tables: one table of 255 cells per type letter
// ("A" analog, "I" integer, "D" digital), indexed by address 1 to 255. A cell
// holds the shown, the received and the pending value and a flags byte with
// the refresh flag (bit 0), the write flag (bit 1) and the received mark
// (bit 2: the controller has sent a value since the marks were last
// forgotten) and the not-taken mark (bit 3: a value written from a parameter
// file that the controller did not keep). All cells start at 0.
//
// Threads: every method may be called from any thread; one mutex inside makes
// each call atomic. The exchange machine (timing thread) stores received
// values, clears write flags and chooses writes; the GUI thread refreshes
// shown values, edits, loads and saves. A step that has to read and change a
// cell in one go uses update().
//
// A type letter without a table or an address outside 1..255 names no cell:
// reads give 0 and false, writes are dropped.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kvr::app {

inline constexpr std::uint8_t RefreshFlag = 0x01;
inline constexpr std::uint8_t WriteFlag = 0x02;
inline constexpr std::uint8_t ReceivedMark = 0x04;
inline constexpr std::uint8_t NotTakenMark = 0x08;

struct ValueCell {
    std::int16_t shown = 0;
    std::int16_t received = 0;
    std::int16_t pending = 0;
    std::uint8_t flags = 0;
};

// A write chosen for sending: the cell's type letter, address and pending value.
struct PendingWrite {
    char type;
    std::uint8_t address;
    std::int16_t value;
};

class ValueTables {
  public:
    static constexpr int Size = 255;

    // The letter names a table: "A", "I" or "D".
    static bool hasTable(char type);

    ValueCell cell(char type, int address) const;
    std::int16_t shown(char type, int address) const;
    void setShown(char type, int address, std::int16_t value);
    std::int16_t pending(char type, int address) const;
    void setPending(char type, int address, std::int16_t value);
    std::int16_t received(char type, int address) const;

    // Stores a value from the controller: received := value, the received
    // mark set, and the refresh flag set when it differs from the shown value.
    void storeReceived(char type, int address, std::int16_t value);
    // The controller has sent the cell's value since forgetReceived().
    bool wasReceived(char type, int address) const;
    // Clears the received mark of every cell (before a read that must tell
    // what the controller holds from what it does not).
    void forgetReceived();
    // The not-taken mark of a cell, and clearing it in every cell.
    void markNotTaken(char type, int address);
    bool notTaken(char type, int address) const;
    void forgetNotTaken();
    // Display refresh: when the refresh flag is set, shown := received, the
    // flag is cleared and the answer is true.
    bool takeRefresh(char type, int address);

    bool writeFlag(char type, int address) const;
    void setWriteFlag(char type, int address);
    void clearWriteFlag(char type, int address);
    // pending := shown and the write flag set (after a load of a file).
    void markShownForWrite(char type, int address);

    // The digital cell with the write flag at the highest address.
    std::optional<PendingWrite> highestDigitalWrite() const;
    // The highest address at which the integer or the analog cell has the
    // write flag; at that address the integer cell goes first.
    std::optional<PendingWrite> highestAnalogIntegerWrite() const;
    // Cells of every table with the write flag: the writes still to go.
    std::size_t writesPending() const;

    // Runs f(ValueCell&) on the cell under the lock; nothing when there is no
    // such cell. f must not call back into the tables.
    template <class F> void update(char type, int address, F&& f) {
        std::lock_guard lock(mutex_);
        if (ValueCell* c = find(type, address)) f(*c);
    }

    // All cells back to 0.
    void clear();

  private:
    ValueCell* find(char type, int address);
    const ValueCell* find(char type, int address) const;
    std::optional<PendingWrite> flagged(char type, int address) const;

    mutable std::mutex mutex_;
    ValueCell analog_[Size]{};
    ValueCell integer_[Size]{};
    ValueCell digital_[Size]{};
};

} // namespace kvr::app
