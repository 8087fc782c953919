/*
 * Answers one parsed request for a single controller: handle dispatches on the request kind and
 * returns a Reply with the bytes to send and a note for the trace. Version and enquiry answers are
 * built by the protocol records, writes go through the controller's Variables (check, find, kept,
 * set), and anything else is answered with BEL. Every request first calls dropOffer on the
 * enumerator.
 */
#include "kvr/sim/responder.h"

#include "kvr/protocol/records.h"

namespace kvr::sim {

using namespace kvr::protocol;

namespace {

Reply single(std::uint8_t byte, const char* note = "") {
    return Reply{Bytes{byte}, false, note};
}

const char* refusal(WriteCheck c) {
    switch (c) {
    case WriteCheck::Unknown: return "no such variable";
    case WriteCheck::ReadOnly: return "read-only measurement";
    case WriteCheck::OutOfRange: return "index beyond the name list";
    default: return "";
    }
}

// The variable type a write packet's letter stands for.
char packetType(char letter) {
    switch (letter) {
    case 'B':
    case 'D': return 'D';
    case 'S':
    case 'A': return 'A';
    default: return 'I';
    }
}

} // namespace

Reply Responder::handle(const Request& r) {
    enumerator_.dropOffer();
    switch (r.kind) {
    case Request::Kind::Version: return Reply{versionAnswer(address_, version_), true, ""};
    case Request::Kind::Force:
    case Request::Kind::Force2: return single(ACK);
    // Force1 alone restarts the enumerator that enquiries step through.
    case Request::Kind::Force1: enumerator_.restart(); return single(ACK, "enumeration restarted");
    case Request::Kind::Enquiry: return enquiry();
    case Request::Kind::WriteOne: return writeOne(r);
    case Request::Kind::WritePacket: return writePacket(r);
    default: return single(BEL, "command not understood");
    }
}

Reply Responder::enquiry() {
    const auto block = enumerator_.next();
    // When the enumerator has no further block, the answer is a lone NUL.
    if (!block) return single(NUL);
    return Reply{dataAnswer(address_, *block), true, ""};
}

Reply Responder::writeOne(const Request& r) {
    const WriteCheck c = vars_.check(r.letter, r.index, r.values[0]);
    if (c != WriteCheck::Ok) return single(BEL, refusal(c));
    const int pos = vars_.find(r.letter, r.index);
    // kept gives the value actually stored; when it differs from the requested one, the ACK is
    // noted as clamped.
    const std::uint16_t value = vars_.kept(pos, r.values[0]);
    vars_.set(pos, value);
    return single(ACK, value != r.values[0] ? "value clamped" : "");
}

// All or nothing: one refused variable refuses the whole packet.
Reply Responder::writePacket(const Request& r) {
    const char type = packetType(r.letter);
    for (std::size_t k = 0; k < r.values.size(); ++k) {
        // Value k of the packet goes to index + k; one past 255 counts as unknown instead of
        // wrapping to a low address, so index 254 with three values is refused.
        const unsigned address = r.index + k;
        const WriteCheck c =
            address > 255 ? WriteCheck::Unknown
                          : vars_.check(type, static_cast<std::uint8_t>(address), r.values[k]);
        if (c != WriteCheck::Ok) return single(BEL, refusal(c));
    }
    bool clamped = false;
    // Reached only when every variable passed check, so nothing has been written if any one is
    // refused.
    for (std::size_t k = 0; k < r.values.size(); ++k) {
        const int pos = vars_.find(type, static_cast<std::uint8_t>(r.index + k));
        const std::uint16_t value = vars_.kept(pos, r.values[k]);
        clamped = clamped || value != r.values[k];
        vars_.set(pos, value);
    }
    return single(ACK, clamped ? "value clamped" : "");
}

} // namespace kvr::sim
