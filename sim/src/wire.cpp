/*
 * Handles the serial protocol on the simulated controller's side. RequestReader gathers incoming
 * bytes into whole frames one byte at a time, checksumMatches checks a finished frame, and
 * parseRequest turns it into a Request whose kind stays at its default when the frame is not
 * understood. dataAnswer and versionAnswer build answer frames, and sealFrame appends ETX and the
 * two checksum bytes. Addresses, indexes and counts travel as binary values plus 0x30, while data
 * values travel as upper-case hex digits: two for B, four otherwise.
 */
#include "kvr/sim/wire.h"

#include "kvr/protocol/frames.h"

#include <cstdio>

namespace kvr::sim {

using namespace kvr::protocol;

namespace {

// E.g. address 3 becomes 0x33 and 17 becomes 0x41. minus30 undoes it, and a byte below 0x30 wraps
// to a large value that the range checks refuse.
std::uint8_t offset30(unsigned v) {
    return static_cast<std::uint8_t>(v + 0x30);
}
std::uint8_t minus30(std::uint8_t c) {
    return static_cast<std::uint8_t>(c - 0x30);
}

bool isHexDigit(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Reads `digits` hex digits at pos; false when one of them is not a hex digit.
bool hexAt(const Bytes& f, std::size_t pos, int digits, std::uint16_t& out) {
    unsigned v = 0;
    for (int i = 0; i < digits; ++i) {
        // The callers' length checks keep pos + digits inside the frame.
        if (!isHexDigit(f[pos + i])) return false;
        v = v * 16 + hexValue(f[pos + i]);
    }
    out = static_cast<std::uint16_t>(v);
    return true;
}

// Most significant digit first: with 2 digits, shifts 4 then 0.
void putHex(Bytes& out, unsigned value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(hexChar(value >> shift));
}

// Fields between the letter and the ETX.
std::size_t contentLength(const Bytes& f) {
    // Six bytes are framing: STX, address and letter before the fields, then ETX and two checksum
    // bytes after them. parseRequest only gets here with at least six bytes, so the subtraction
    // cannot wrap.
    return f.size() - 6;
}

Request parseWriteOne(const Bytes& f, Request r) {
    r.kind = Request::Kind::WriteOne;
    r.index = minus30(f[3]);
    std::uint16_t v = 0;
    if (r.letter == 'D') {
        v = minus30(f[4]);
        if (v > 9) return Request{};
    } else if (!hexAt(f, 4, 4, v)) {
        return Request{};
    }
    r.values.push_back(v);
    return r;
}

// Layout: index at f[3], count n at f[4], then n values. For A with n = 2 the fields must be 2 + 2
// * 4 = 10 bytes. More than 8 values, or any length mismatch, gives a default Request.
Request parsePacket(const Bytes& f, Request r) {
    const std::size_t len = contentLength(f);
    const int digits = r.letter == 'B' ? 2 : 4;
    if (len < 2) return Request{};
    const unsigned n = minus30(f[4]);
    if (n > 8 || len != 2 + n * digits) return Request{};
    r.kind = Request::Kind::WritePacket;
    r.index = minus30(f[3]);
    for (unsigned k = 0; k < n; ++k) {
        std::uint16_t v = 0;
        if (!hexAt(f, 5 + k * digits, digits, v)) return Request{};
        r.values.push_back(v);
    }
    return r;
}

Request parseCommand(const Bytes& f, Request r) {
    const std::size_t len = contentLength(f);
    switch (r.letter) {
    case '?':
        if (len == 0) r.kind = Request::Kind::Version;
        return r;
    case 'F':
        if (len == 0) r.kind = Request::Kind::Force;
        if (len == 1 && f[3] == '1') r.kind = Request::Kind::Force1;
        if (len == 1 && f[3] == '2') r.kind = Request::Kind::Force2;
        return r;
    case 'D': return len == 2 ? parseWriteOne(f, r) : parsePacket(f, r);
    case 'I':
    case 'A': return len == 5 ? parseWriteOne(f, r) : parsePacket(f, r);
    case 'B':
    case 'S':
    case 'U': return parsePacket(f, r);
    default: return r;
    }
}

} // namespace

// A frame may start with STX, SOH or ENQ; any other first byte is handed over alone in done_, as
// Ack for ACK and Junk otherwise. An SOH or ENQ frame ends at its second byte. An STX frame ends
// two bytes after an ETX that etxEnds accepts, that is, after its checksum.
RequestReader::Event RequestReader::feed(std::uint8_t byte) {
    if (buf_.empty()) {
        if (byte == STX || byte == SOH || byte == ENQ) {
            buf_.push_back(byte);
            return Event::None;
        }
        done_.assign(1, byte);
        return byte == ACK ? Event::Ack : Event::Junk;
    }
    buf_.push_back(byte);
    if (buf_[0] != STX) return complete(Event::Frame);
    // afterEtx_ counts down the two checksum bytes after the closing ETX; a value of zero or below
    // means no closing ETX has been seen.
    if (afterEtx_ > 0) {
        if (--afterEtx_ == 0) return complete(Event::Frame);
    } else if (byte == ETX && etxEnds()) {
        afterEtx_ = 2;
    }
    return buf_.size() >= BufSize ? complete(Event::Overflow) : Event::None;
}

// pos is the index of the ETX just received. An ETX right after the letter ends only a '?' or 'F'
// frame, which has no fields; earlier, or for other letters, the byte is taken as data, e.g. an
// address equal to ETX.
bool RequestReader::etxEnds() const {
    const std::size_t pos = buf_.size() - 1;
    return pos > 3 || (pos == 3 && (buf_[2] == '?' || buf_[2] == 'F'));
}

// Resetting afterEtx_ here readies the reader for the next frame; done_ keeps the finished bytes
// until the next event replaces them.
RequestReader::Event RequestReader::complete(Event e) {
    done_ = std::move(buf_);
    buf_.clear();
    afterEtx_ = -1;
    return e;
}

// Hands back the unfinished bytes and starts over; done_ is left as it was.
Bytes RequestReader::abandon() {
    Bytes dropped = std::move(buf_);
    buf_.clear();
    afterEtx_ = -1;
    return dropped;
}

std::uint8_t frameAddress(const Bytes& frame) {
    return frame.size() > 1 ? minus30(frame[1]) : 0;
}

bool checksumMatches(const Bytes& frame) {
    // Two-byte SOH or ENQ frames carry no checksum. For STX frames the sum covers every byte from
    // STX through ETX.
    if (frame.size() == 2 && frame[0] != STX) return true;
    if (frame.size() < 6 || frame[0] != STX || frame[frame.size() - 3] != ETX) return false;
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i + 2 < frame.size(); ++i)
        sum = checksumAdd(sum, frame[i]);
    return receivedChecksum(frame[frame.size() - 2], frame.back()) == sum;
}

Request parseRequest(const Bytes& frame) {
    Request r;
    r.address = frameAddress(frame);
    // SOH and ENQ both make an Enquiry; the address is taken in either case.
    if (frame.size() == 2 && (frame[0] == SOH || frame[0] == ENQ)) {
        r.kind = Request::Kind::Enquiry;
        return r;
    }
    if (frame.size() < 6 || frame[0] != STX) return r;
    r.letter = static_cast<char>(frame[2]);
    return parseCommand(frame, r);
}

Bytes sealFrame(Bytes body) {
    body.push_back(ETX);
    std::uint16_t sum = 0;
    for (std::uint8_t b : body)
        sum = checksumAdd(sum, b);
    body.push_back(checksumHigh(sum));
    body.push_back(checksumLow(sum));
    return body;
}

// The count field comes from block.count, not from the number of values, so the two must agree for
// the frame to parse.
Bytes dataAnswer(std::uint8_t address, const DataBlockOut& block) {
    Bytes out{STX, offset30(address), static_cast<std::uint8_t>(block.letter),
              offset30(block.index), offset30(block.count)};
    const int digits = block.letter == 'B' ? 2 : 4;
    for (std::uint16_t v : block.values)
        putHex(out, v, digits);
    return sealFrame(std::move(out));
}

// The variant byte is sent as it is; every other field, including the address repeated at the end,
// is offset by 0x30.
Bytes versionAnswer(std::uint8_t address, const VersionInfo& v) {
    return sealFrame({STX, offset30(address), 'V', offset30(v.product), offset30(v.firmware),
                      v.variant, offset30(v.spare), offset30(v.keyRevision), offset30(v.hardware),
                      offset30(address)});
}

// E.g. bytes 0x02 0x41 0x03 give "02 41 03".
std::string hexDump(const Bytes& bytes) {
    std::string out;
    char two[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        if (!out.empty()) out += ' ';
        out += two;
    }
    return out;
}

} // namespace kvr::sim
