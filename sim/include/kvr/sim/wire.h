#pragma once

// The controller's side of the wire frames: reading the master's requests
// byte by byte, and building the answers.

#include "kvr/sim/enumerator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::sim {

using Bytes = std::vector<std::uint8_t>;

// Splits the received byte stream into request frames: STX ... ETX C1 C2,
// SOH A and ENQ A. An ACK between frames is reported on its own; other bytes
// between frames are junk. An ETX ends a frame only where a frame can end,
// so that an index character that happens to be 0x03 does not cut it.
class RequestReader {
  public:
    enum class Event { None, Frame, Ack, Junk, Overflow };

    Event feed(std::uint8_t byte);
    // The frame completed by the last feed() that returned Frame or Overflow.
    const Bytes& frame() const { return done_; }
    bool inFrame() const { return !buf_.empty(); }
    // Drops a frame that stopped half way; returns what was dropped.
    Bytes abandon();

  private:
    bool etxEnds() const;
    Event complete(Event e);

    Bytes buf_;
    Bytes done_;
    int afterEtx_ = -1; // checksum characters still expected, -1 before the ETX
};

struct Request {
    enum class Kind { Version, Force, Force1, Force2, Enquiry, WriteOne, WritePacket, Invalid };
    Kind kind = Kind::Invalid;
    std::uint8_t address = 0;
    char letter = 0;
    std::uint8_t index = 0;
    std::vector<std::uint16_t> values;
};

// The address of a frame from the reader (its second byte, minus 0x30).
std::uint8_t frameAddress(const Bytes& frame);
// True for the enquiry frames and for STX frames whose checksum matches.
bool checksumMatches(const Bytes& frame);
// The request a frame carries; Invalid when its layout fits no request.
Request parseRequest(const Bytes& frame);

struct VersionInfo {
    unsigned product = 104;
    unsigned firmware = 23;
    std::uint8_t variant = 'A'; // sent unchanged, not offset by 0x30
    unsigned spare = 0;
    unsigned keyRevision = 12;
    unsigned hardware = 10;
};

Bytes dataAnswer(std::uint8_t address, const DataBlockOut& block);
Bytes versionAnswer(std::uint8_t address, const VersionInfo& version);
// Puts ETX and the two checksum characters after a body that starts with STX.
Bytes sealFrame(Bytes body);

std::string hexDump(const Bytes& bytes);

} // namespace kvr::sim
