#pragma once

// A scan of the bus: which network addresses answer. Each address gets one
// version request with one try and a short answer time-out; only a garbled
// answer earns a second try. The server drains the line before each frame
// and checks the answer's address character, so a late answer is never
// credited to the next address. The scan sends the next address from the
// result of the one before; it asks the server nothing in between.
//
// Threads: one thread (the GUI thread of the program) calls everything. The
// results of the scan's requests go to the handler its owner gives, on the
// server's thread; the owner brings each of them back to take() on the
// scan's thread.

#include "kvr/app/core/protocolapi.h"
#include "kvr/protocol/request.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kvr::app {

inline constexpr int MaxNetAddress = 207;

// A list of network addresses as the command line gives it: "3", "1-32",
// "1,4,7-9" (lists only where allowed). An empty text is every address when
// emptyIsAll, an error otherwise.
struct AddressList {
    std::vector<int> addresses; // in the order given, no duplicates
    std::string error;          // empty when the text was good
};
AddressList parseAddresses(const std::string& text, bool allowList, bool emptyIsAll);

// The answer time-out of a scan: the wire time of the version answer at the
// line's settings plus an allowance for the controller's turnaround.
inline constexpr std::uint32_t ScanTurnaroundMs = 80;
std::uint32_t scanTimeoutMs(std::uint16_t baud, std::uint8_t parity, std::uint8_t byteSize,
                            std::uint8_t stopBits);

// The request a scan sends to an address: the version, one try, the
// answer's address checked, its own answer time-out.
protocol::Request scanRequest(int address, std::uint32_t timeoutMs);

struct ScanFound {
    int address = 0;
    protocol::DataBlock version{};
};

// What a version answer tells of a controller, the revisions as the panel
// shows them (23 is 2.3) and the variant as a character ('?' when it is not
// a printable one).
struct ControllerInfo {
    int address = 0;
    unsigned product = 0;
    std::string firmware;
    std::string key;
    std::string hardware;
    char variant = '?';
};
ControllerInfo describeController(const ScanFound& found);

// "address|product|firmware|key|hardware|variant".
std::string scanLine(const ScanFound& found);

// Answers a scan did not take for a controller: data answers of another
// address that came while it waited (late answers of an earlier one),
// answers with a bad checksum, cut short or refused, and answers without the
// version's data (a lone NUL or ACK, which noise on the line can fake).
struct ScanDropped {
    unsigned late = 0;
    unsigned garbled = 0;
    unsigned withoutData = 0;
    unsigned total() const { return late + garbled + withoutData; }
};

class TBusScan {
  public:
    // results receives the result of each request of the scan (see Threads).
    TBusScan(ProtocolApi& protocol, std::vector<int> addresses, std::uint32_t timeoutMs,
             protocol::ResultHandler results);

    // Sends the request of the next address, unless one is on the line or
    // the scan is finished. False when the server refused it: call it again.
    bool sendNext();
    // The result of the request on the line: noted, and the next address
    // sent; false as sendNext() says. After a try that the line flooded the
    // next address is not sent: pause() says how long to wait before
    // sendNext().
    bool take(const protocol::Result& result);
    // A try that a flood ended, ended long before its answer time-out: the
    // next address waits for that time-out (ms), so that a flooded line is
    // scanned at the pace of a silent one and not rattled through. 0 after
    // any other result.
    std::uint32_t pause() const { return pauseMs_; }
    bool finished() const { return (cancelled_ || asked_ >= addresses_.size()) && !onLine_; }
    // Asks no more addresses: the scan is finished once the request on the
    // line has ended (at once when none is).
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }
    const std::vector<ScanFound>& found() const { return found_; }
    // The address asked now (or last), how many are left after it and how
    // many have been asked and answered (or found silent).
    int current() const;
    std::size_t left() const;
    std::size_t done() const { return asked_ - (onLine_ ? 1 : 0); }
    // The time the rest of the scan takes at most, in ms.
    std::uint32_t timeLeftMs() const;
    const ScanDropped& dropped() const { return dropped_; }
    // The scan stopped because a request found the port unusable (a device
    // that is not there, a gateway refused or lost): the rest of the bus
    // cannot be asked. failedLine() is the port as that request ended; its
    // TryCause tells why.
    bool portFailed() const { return portFailed_; }
    const protocol::LineStatus& failedLine() const { return failedLine_; }

  private:
    void note(const protocol::Result& result);
    bool retryGarbled();

    ProtocolApi& protocol_;
    std::vector<int> addresses_;
    std::uint32_t timeoutMs_;
    protocol::ResultHandler results_;
    std::size_t asked_ = 0; // addresses whose request the server took
    bool onLine_ = false;   // the request of addresses_[asked_ - 1] has not ended
    bool secondTry_ = false;
    std::uint32_t pauseMs_ = 0;
    bool cancelled_ = false;
    bool portFailed_ = false;
    protocol::LineStatus failedLine_{};
    ScanDropped dropped_;
    std::vector<ScanFound> found_;
};

} // namespace kvr::app
