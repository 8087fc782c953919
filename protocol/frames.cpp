/*
 * Builds request frames for the line and reads the answers to them. FrameWriter appends bytes into
 * the caller's Buffer from position 0 and keeps a running checksum. buildFrame chooses the frame
 * by request code. A poll is two bare bytes. Every other frame starts with STX and the address
 * offset by 0x30, then a body in hex or offset characters, then ETX and two checksum characters.
 * decodeAnswer reads a whole received frame by its first byte and leaves any reply in tx.
 * AnswerReceiver takes bytes one at a time, sums them through ETX, then checks the two checksum
 * characters; its verdict holds until reset or reopenAfterNul.
 */
#include "kvr/protocol/frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kvr::protocol {

namespace {

// Appends bytes to a frame while keeping its running checksum.
class FrameWriter {
  public:
    explicit FrameWriter(Buffer& out) : out_(out) {}

    void put(std::uint8_t b) {
        out_[len_++] = b;
        sum_ = checksumAdd(sum_, b);
    }
    void putHex8(std::uint8_t v) {
        // The high nibble goes first: 0x3A is sent as '3' then 'A'.
        put(hexChar(v >> 4));
        put(hexChar(v & 0x0F));
    }
    void putHex16(std::uint16_t v) {
        // Big-endian: 0x12AB is sent as "12AB".
        putHex8(static_cast<std::uint8_t>(v >> 8));
        putHex8(static_cast<std::uint8_t>(v & 0xFF));
    }
    // ETX and the two checksum characters, which are not summed.
    std::int16_t finish() {
        // The return value is the whole frame's length; a version request (STX, address, '?', ETX,
        // two checksum characters) gives 6.
        put(ETX);
        out_[len_++] = checksumHigh(sum_);
        out_[len_++] = checksumLow(sum_);
        return len_;
    }

  private:
    Buffer& out_;
    std::int16_t len_ = 0;
    std::uint16_t sum_ = 0;
};

std::uint8_t offset30(unsigned v) {
    // Index 5 becomes '5' (0x35); values above 9 become characters past '9', so 10 becomes ':'.
    return static_cast<std::uint8_t>(v + 0x30);
}
std::uint8_t minus30(std::uint8_t c) {
    return static_cast<std::uint8_t>(c - 0x30);
}
std::uint16_t minus30Wide(std::uint8_t c) {
    return static_cast<std::uint16_t>(c - 0x30);
}

std::uint16_t hex16At(const Buffer& rx, std::size_t pos) {
    unsigned v = 0;
    // Reads four characters, most significant first: "01F4" gives 500.
    for (std::size_t i = 0; i < 4; ++i)
        v = v * 16 + hexValue(rx[pos + i]);
    return static_cast<std::uint16_t>(v);
}

std::uint8_t hex8At(const Buffer& rx, std::size_t pos) {
    return static_cast<std::uint8_t>(hexValue(rx[pos]) * 16 + hexValue(rx[pos + 1]));
}

void logLine(const LineSink& log, const char* line) {
    if (log) log(line);
}

void logByte(const LineSink& log, const char* fmt, std::uint8_t value) {
    char line[64];
    std::snprintf(line, sizeof line, fmt, static_cast<unsigned>(value));
    logLine(log, line);
}

std::int16_t buildWriteOne(FrameWriter& w, const DataBlock& req) {
    w.put(req.Cmd);
    w.put(offset30(req.Index));
    // A 'D' command sends its value as one offset character; every other command sends four hex
    // digits.
    if (req.Cmd == 'D')
        w.put(offset30(req.Value[0] & 0xFF));
    else
        w.putHex16(req.Value[0]);
    return w.finish();
}

std::int16_t buildPacket(FrameWriter& w, const DataBlock& req) {
    // A Count above BlockValues is cut to BlockValues, and the count character is sent as n +
    // 0x30.
    const int n = std::min<int>(req.Count, BlockValues);
    w.put(req.Cmd);
    w.put(offset30(req.Index));
    w.put(offset30(static_cast<unsigned>(n)));
    for (int k = 0; k < n; ++k) {
        // 'B' sends each value's low byte as two hex digits; every other command sends four.
        if (req.Cmd == 'B')
            w.putHex8(static_cast<std::uint8_t>(req.Value[k] & 0xFF));
        else
            w.putHex16(req.Value[k]);
    }
    return w.finish();
}

// Data answer after STX, by the letter at offset 2. False for an unknown letter.
bool decodeData(const Buffer& rx, DataBlock& a) {
    const std::uint8_t letter = rx[2];
    switch (letter) {
    case 'D':
        a.Index = minus30(rx[3]);
        a.Count = 1;
        a.Value[0] = minus30Wide(rx[4]);
        break;
    case 'I':
    case 'A':
        a.Index = minus30(rx[3]);
        a.Count = 1;
        a.Value[0] = hex16At(rx, 4);
        break;
    case 'B': {
        // Bits beyond the 64 that the block holds are cut off.
        const unsigned bits = std::min<unsigned>(minus30(rx[4]), BlockValues * 8);
        const unsigned bytes = (bits + 7) / 8;
        a.Index = minus30(rx[3]);
        a.Count = static_cast<std::uint8_t>(bits);
        for (unsigned k = 0; k < bytes; ++k)
            a.Value[k] = hex8At(rx, 5 + 2 * k);
        break;
    }
    case 'S':
    case 'U': {
        // Values beyond the eight that the block holds are cut off.
        const unsigned n = std::min<unsigned>(minus30(rx[4]), BlockValues);
        a.Index = minus30(rx[3]);
        a.Count = static_cast<std::uint8_t>(n);
        for (unsigned k = 0; k < n; ++k)
            a.Value[k] = hex16At(rx, 5 + 4 * k);
        break;
    }
    case 'V':
        a.Index = 0;
        // The seven version fields sit at rx[3] to rx[9]. The third is kept as its raw byte; the
        // others have 0x30 taken off.
        a.Count = 7;
        a.Value[0] = minus30Wide(rx[3]);
        a.Value[1] = minus30Wide(rx[4]);
        a.Value[2] = rx[5];
        for (int k = 3; k < 7; ++k)
            a.Value[k] = minus30Wide(rx[3 + k]);
        break;
    default: return false;
    }
    a.Cmd = letter;
    return true;
}

} // namespace

std::uint8_t hexChar(unsigned nibble) {
    return static_cast<std::uint8_t>("0123456789ABCDEF"[nibble & 0x0F]);
}

unsigned hexValue(std::uint8_t ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    // A character that is not hex reads as 15, and no error is given.
    return 15;
}

std::int16_t buildFrame(std::uint8_t requestCode, std::uint8_t address, const DataBlock& request,
                        Buffer& tx, const LineSink& log) {
    FrameWriter w(tx);
    const std::uint8_t addr = offset30(address);
    switch (requestCode) {
    case ReqEnq:
    case ReqEnq5:
        // ReqEnq is sent with SOH and ReqEnq5 with ENQ. Both skip the writer, so they carry no ETX
        // and no checksum.
        tx[0] = requestCode == ReqEnq ? SOH : ENQ;
        tx[1] = addr;
        return 2;
    case ReqVersion:
    case ReqForce:
    case ReqForce1:
    case ReqForce2:
    case ReqSndOne:
    case ReqSndPacket:
        w.put(STX);
        w.put(addr);
        break;
    // A length of 0 means nothing is to be sent.
    default: logLine(log, "TProtocol: ************ UNKNOWN REQUEST ************ "); return 0;
    }
    switch (requestCode) {
    case ReqVersion: w.put('?'); return w.finish();
    case ReqForce: w.put('F'); return w.finish();
    case ReqForce1:
    case ReqForce2:
        w.put('F');
        w.put(requestCode == ReqForce1 ? '1' : '2');
        return w.finish();
    case ReqSndOne: return buildWriteOne(w, request);
    default: return buildPacket(w, request);
    }
}

std::int16_t decodeAnswer(const Buffer& rx, DataBlock& answer, Buffer& tx, const LineSink& log) {
    // tx is cleared so that a return of 0 leaves no old reply behind.
    std::memset(tx, 0, BufSize);
    switch (rx[0]) {
    case STX: {
        answer.Ctrl = STX;
        const bool known = decodeData(rx, answer);
        if (!known) logByte(log, "UNKNOWN CMD:[0x%02X]", rx[2]);
        // A data answer gets one ACK byte in tx, even when its letter is unknown; only a known 'V'
        // answer gets no reply.
        if (known && rx[2] == 'V') return 0;
        tx[0] = ACK;
        return 1;
    }
    case NUL:
    // Only Ctrl is set; the answer's values are left as they were.
    case ACK: answer.Ctrl = rx[0]; return 0;
    default: logByte(log, "UNKNOWN CTRL:[0x%02X]", rx[0]); return 0;
    }
}

void AnswerReceiver::reset() {
    *this = AnswerReceiver{};
}

Receive AnswerReceiver::feed(std::uint8_t byte) {
    // Every byte is counted, even after the verdict, so length_ tells everything that was fed.
    keep(byte);
    // Once decided, the verdict stays; later bytes do not change it.
    if (verdict_ != Receive::NeedMore) return verdict_;
    switch (phase_) {
    // In the Start phase every byte is added to sum_, including bytes before STX.
    case ReceivePhase::Start: sum_ = checksumAdd(sum_, byte); return feedStart(byte);
    case ReceivePhase::Body:
        sum_ = checksumAdd(sum_, byte);
        if (byte == ETX) phase_ = ReceivePhase::Checksum;
        return Receive::NeedMore;
    case ReceivePhase::Checksum: return feedChecksum();
    }
    return Receive::NeedMore;
}

// Past the end of the buffer a byte is only counted.
void AnswerReceiver::keep(std::uint8_t byte) {
    if (length_ < static_cast<std::int16_t>(BufSize)) rx_[length_] = byte;
    // The length stops at INT16_MAX instead of wrapping.
    if (length_ < INT16_MAX) ++length_;
}

Receive AnswerReceiver::decide(Receive verdict, Rejection why) {
    verdict_ = verdict;
    rejection_ = why;
    return verdict;
}

Receive AnswerReceiver::feedStart(std::uint8_t byte) {
    // The frame is clean when this byte sits at start_, so no other byte came before it.
    const std::int16_t at = static_cast<std::int16_t>(length_ - 1);
    const bool clean = at == start_;
    switch (byte) {
    case STX:
        start_ = at;
        phase_ = ReceivePhase::Body;
        return Receive::NeedMore;
    case NUL:
    case ACK:
        // NUL or ACK alone completes the answer; after other bytes it is rejected as BadChecksum.
        if (!clean) return decide(Receive::Invalid, Rejection::BadChecksum);
        return decide(Receive::Complete);
    // BEL rejects the answer as Ignored; any other byte before STX is passed over.
    case BEL: return decide(Receive::Invalid, Rejection::Ignored);
    default: return Receive::NeedMore;
    }
}

bool AnswerReceiver::completeOnNul() const {
    // True only for a completed answer that was a lone NUL at start_.
    return verdict_ == Receive::Complete && phase_ == ReceivePhase::Start && start_ < length_ &&
           start_ < static_cast<std::int16_t>(BufSize) && rx_[start_] == NUL;
}

void AnswerReceiver::reopenAfterNul() {
    if (!completeOnNul()) return;
    verdict_ = Receive::NeedMore;
    // With start_ at length_, the next byte counts as a clean start, so an answer may follow the
    // NUL; sum_ keeps what it had.
    start_ = length_;
}

Receive AnswerReceiver::feedChecksum() {
    // The first checksum character only waits; the check runs on the second.
    if (++checksumChars_ < 2) return Receive::NeedMore;
    // If the frame ran past the buffer, its last two bytes were never stored, so it fails as
    // BadChecksum.
    const bool fits = length_ <= static_cast<std::int16_t>(BufSize);
    if (fits && receivedChecksum(rx_[length_ - 2], rx_[length_ - 1]) == sum_)
        return decide(Receive::Complete);
    return decide(Receive::Invalid, Rejection::BadChecksum);
}

} // namespace kvr::protocol
