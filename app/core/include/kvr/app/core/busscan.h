#pragma once

// A scan of the bus: which network addresses answer. Each address gets one
// version request with one try and a short answer time-out; only a garbled
// answer earns a second try. The server drains the line before each frame
// and checks the answer's address character, so a late answer is never
// credited to the next address.
//
// Threads: one thread (the GUI thread of the program) calls everything; the
// protocol server takes its requests through ProtocolApi.

#include "kvr/app/core/protocolapi.h"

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
protocol::AddressedRequest scanRequest(int address, std::uint32_t timeoutMs);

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
    TBusScan(ProtocolApi& protocol, std::vector<int> addresses, std::uint32_t timeoutMs);

    // Moves the scan on: takes a finished request's result and sends the next
    // one. Call it when a request has ended and now and then while a request
    // waits to be accepted. now is a millisecond tick.
    void step(std::uint32_t now);
    bool finished() const { return (cancelled_ || next_ >= addresses_.size()) && !waiting_; }
    // Asks no more addresses: the scan is finished once the request on the
    // line has ended (at once when none is).
    void cancel();
    bool cancelled() const { return cancelled_; }
    const std::vector<ScanFound>& found() const { return found_; }
    // The address asked now (or last), how many are left after it and how
    // many have been asked and answered (or found silent).
    int current() const;
    std::size_t left() const;
    std::size_t done() const { return next_ - (waiting_ ? 1 : 0); }
    // The time the rest of the scan takes at most, in ms.
    std::uint32_t timeLeftMs() const;
    const ScanDropped& dropped() const { return dropped_; }
    // The scan stopped because a request found the port unusable (a device
    // that is not there, a gateway refused or lost): the rest of the bus
    // cannot be asked. The cause is the server's (GetLineState().TryCause).
    bool portFailed() const { return portFailed_; }

  private:
    bool send(int address);
    void take();
    bool retryGarbled();
    void countLate(const protocol::DLLStat& stat, bool ownData);

    ProtocolApi& protocol_;
    std::vector<int> addresses_;
    std::uint32_t timeoutMs_;
    std::size_t next_ = 0;
    bool waiting_ = false; // a request is on the line
    bool pending_ = false; // the request of addresses_[next_ - 1] waits to be accepted
    bool secondTry_ = false;
    bool cancelled_ = false;
    bool portFailed_ = false;
    std::uint32_t goodAnswers_ = 0; // the status block's count at the last result
    bool goodAnswersKnown_ = false;
    ScanDropped dropped_;
    std::vector<ScanFound> found_;
};

} // namespace kvr::app
