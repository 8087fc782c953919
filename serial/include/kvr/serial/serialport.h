#pragma once

#include "kvr/portaccess.h"
#include "kvr/serial/backend.h"
#include "kvr/serial/reopen.h"
#include "kvr/serial/shortarray.h"
#include "kvr/serial/transport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kvr::serial {

inline constexpr int ResultCount = 10;
inline constexpr std::int16_t HistoryCapacity = 1000;

// Result slots that the port functions fill; 7 to 9 stay 0.
enum ResultSlot : int {
    ResultHandle = 0,
    ResultClose = 1,
    ResultApply = 2,
    ResultReadBack = 3,
    ResultWrite = 4,
    ResultRead = 5,
    ResultErrorMask = 6,
};

// Totals, queue sizes and line-error flags and counters of one slot.
struct PortCounters {
    std::int32_t BytesRead = 0;
    std::int32_t BytesWritten = 0;
    std::uint16_t InQueue = 0;
    std::uint16_t OutQueue = 0;
    std::uint8_t ParityFlag = 0;
    std::uint8_t OverrunFlag = 0;
    std::uint8_t FramingFlag = 0;
    std::uint8_t BreakFlag = 0;
    std::uint8_t RxOverflowFlag = 0;
    std::uint8_t TxFullFlag = 0;
    std::int16_t ParityErrors = 0;
    std::int16_t OverrunErrors = 0;
    std::int16_t FramingErrors = 0;
    std::int16_t Breaks = 0;
    std::int16_t RxOverflows = 0;
    std::int16_t TxFulls = 0;
};

// Where a slot stands with its device. Lost: it was open and the device went
// away (hung up, or failed as a gone device fails); its handle has been
// closed at once, so that the device can come back under its old name.
// Unusable: the last open failed.
enum class LineState : std::uint8_t { Closed = 0, Open = 1, Lost = 2, Unusable = 3 };

// A slot's state with why it is not usable: the cause, the errno behind it,
// the path COMn was opened as and, for a missing permission, the device it
// leads to and the group that owns that device (for a gateway's cause: the
// gateway, and the words it sent before it closed the connection). An open slot whose device
// refused the line settings is Open with the cause SettingsRefused; one whose gateway did not
// acknowledge them as sent, with SettingsUnconfirmed.
struct LineInfo {
    LineState state = LineState::Closed;
    PortCause cause = PortCause::None;
    int err = 0;
    std::string device;
    std::string group;
    std::uint32_t roundTripUs = 0; // an open gateway's network round trip
    // Not open: from when another open is worth it (a closed slot: now).
    std::chrono::steady_clock::time_point retryAt{};
};

// What the traffic monitor shows of a slot, taken at one instant.
struct PortView {
    bool open = false;
    LineState state = LineState::Closed;
    std::string Description;
    PortCounters counters;
};

// While one lives (the traffic monitor shows), a write refreshes the queue
// sizes as it goes; without one a write asks the driver nothing more, and
// the queue sizes are refreshed by the next read or status query.
class QueueWatch {
  public:
    QueueWatch();
    ~QueueWatch();
    QueueWatch(const QueueWatch&) = delete;
    QueueWatch& operator=(const QueueWatch&) = delete;
};
bool queuesWatched();

// Counts one status update's line-error mask: each error bit set adds 1 to its
// counter and sets its flag.
void recordLineErrors(std::uint32_t mask, PortCounters& counters);

// One-line summary of read-back settings, e.g. "COM1:9600,E,8,2"; at most 24
// characters.
std::string BuildDescription(std::uint8_t portNo, const backend::LineSettings& settings);

// One port slot: the open device, the outcome of the last platform calls,
// statistics and the traffic history.
//
// Threads: Open, Close, Write, Read, UpdateStatus, SetLine, waitInput and
// GetResult are called by one thread at a time per slot (the protocol
// server's worker). ResetStatistics, snapshot, lineInfo, takeHistory and
// rewindHistory may be called from any other thread (the monitor, on the GUI thread) at the
// same time. Every field that both sides touch is guarded by the slot's
// mutex, which is never held across a call into the device.
class ESerialPort {
  public:
    ESerialPort();
    // Closes the device. Only once no thread waits on the port any more: its
    // owner (a protocol server) has ended its worker.
    ~ESerialPort();
    ESerialPort(const ESerialPort&) = delete;
    ESerialPort& operator=(const ESerialPort&) = delete;

    // Worker side.
    std::uint32_t Open(std::uint8_t portNo, const backend::LineSettings& settings);
    std::uint8_t Close();
    std::int32_t Write(const std::uint8_t* data, std::int32_t count);
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count);
    // Refreshes queue sizes and counts line errors; answers the new InQueue.
    // The output queue is asked from a write (while the queues are watched)
    // until it is seen empty, or when outQueueToo.
    std::uint16_t UpdateStatus(bool outQueueToo = false);
    // Line 1 is RTS, line 2 DTR; any other code sends nothing and answers 0.
    std::int32_t SetLine(std::int16_t line, bool raise);
    // Input, Quiet or HungUp on an open port. A port that is lost or could
    // not be opened keeps its schedule of tries (ReopenSchedule; the
    // transport plans each after a failed open) and answers Changed when a
    // try that wakes is due: at once after a loss, SoonAfterTry after a busy
    // device's or a gateway's failed open, and SoonAfterTry after the last
    // try when an entry comes, goes or changes rights in the folders where a
    // device can appear (the folder of its entry, /dev, /dev/serial/by-id).
    // Tries without news (QuietRetry) are due at lineInfo().retryAt and end
    // only a wait that runs on past QuietRetryWake.
    backend::WaitResult waitInput(std::int32_t ms);
    std::int32_t GetResult(std::int16_t index) const;
    // Unguarded: for the worker only. Other threads ask snapshot().open.
    bool isOpen() const { return Handle != 0; }
    // Any thread.
    LineInfo lineInfo() const;
    // Any thread: hands the line info to look at, under the slot's lock (no
    // copy: the worker asks at every turn).
    template <typename Look> void lookAtLine(Look look) const {
        std::lock_guard<std::mutex> lock(mutex_);
        look(line_);
    }

    // Any thread: ends the wait in waitInput now, or the next one at once.
    void breakWait() { backend::signalWaker(waker_); }

    // Any thread.
    void ResetStatistics();
    PortView snapshot() const;
    // Moves up to max unread history entries (tag << 8 | byte) into out,
    // oldest first; answers how many.
    std::size_t takeHistory(std::uint16_t* out, std::size_t max);
    void rewindHistory();

  private:
    void closeQuietly();
    void openFailed(const OpenResult& failed, ReopenSchedule::Plan next);
    backend::WaitResult waitForTry(std::chrono::steady_clock::time_point deadline);
    // The line went away (the errno says so): the handle is closed now.
    bool lostOn(int err);
    // The transport for target, kept while the target stays the same (a
    // device's watch on its folders lives with it).
    Transport& transportFor(const std::string& target);
    void appendHistory(const std::uint8_t* bytes, std::int32_t count, std::uint8_t tag);

    mutable std::mutex mutex_;
    int Handle = 0;
    std::uint8_t PortNo = 0;
    std::array<std::int32_t, ResultCount> Results{};
    std::string Description;
    LineInfo line_;
    PortCounters counters_;
    EShortArray History{HistoryCapacity};
    backend::LineCounters lineCounters_; // worker only: driver counts at the last update
    // Worker only: what a status update still needs to ask. A driver without
    // line-error counts (a pseudo-terminal) is not asked again until the next
    // open; the output queue is asked from a write until it is seen empty.
    backend::StatusQuery ask_;
    // Worker only: the path of the last successful open, until Close.
    std::string openedPath_;
    // Worker only: the line's transport; whether a failed open or a loss
    // leaves the slot waiting for it to come back.
    std::unique_ptr<Transport> transport_;
    bool awaiting_ = false;
    ReopenSchedule schedule_; // worker only; its next try is line_.retryAt
    // Made with the port and given back with it. The table's ports live as
    // long as the process, since a worker may still wait on one while the
    // process ends.
    const int waker_;
};

} // namespace kvr::serial
