/*
 * Decodes and builds Telnet streams and the Com Port Control values they carry. Decoder::feed
 * splits incoming bytes into plain data and negotiation events. Negotiator answers those events
 * and tracks which options are on for each side, while escape, negotiation and subNegotiation
 * frame outgoing bytes. The cpc functions convert between the line settings' parity and stop-bit
 * codes and the option's codes, and SentBytes maps socket queue lengths back to counts of
 * unescaped data.
 */
#include "kvr/serial/telnet.h"

#include <algorithm>

namespace kvr::serial::telnet {

void Decoder::feed(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& data,
                   std::vector<Event>& events) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = in[i];
        // subSpan_ counts every byte since Sb, Iac bytes included; once it passes MaxSubSpan the
        // decoder turns Broken for good, so an endless sub-negotiation cannot hold the caller.
        if ((state_ == State::Sub || state_ == State::SubIac) && ++subSpan_ > MaxSubSpan) {
            sub_.clear();
            state_ = State::Broken;
        }
        switch (state_) {
        // Returns rather than breaks, so the rest of this buffer and all later input are dropped.
        case State::Broken: return;
        case State::Data:
            if (byte == Iac)
                state_ = State::Iac;
            else
                data.push_back(byte);
            break;
        case State::Iac: command(byte, data, events); break;
        case State::Verb: {
            const auto kind = verb_ == Will   ? Event::Kind::Will
                              : verb_ == Wont ? Event::Kind::Wont
                              : verb_ == Do   ? Event::Kind::Do
                                              : Event::Kind::Dont;
            events.push_back({kind, byte, {}});
            state_ = State::Data;
            break;
        }
        case State::Sub:
            if (byte == Iac)
                state_ = State::SubIac;
            else if (sub_.size() < MaxSubLength + 1)
                sub_.push_back(byte);
            break;
        case State::SubIac:
            if (byte == Iac) {
                if (sub_.size() < MaxSubLength + 1) sub_.push_back(Iac);
                state_ = State::Sub;
            } else if (byte == Se) {
                // An empty sub-negotiation gives no event; otherwise the first byte is the option
                // and the rest is the payload.
                if (!sub_.empty())
                    events.push_back(
                        {Event::Kind::Sub, sub_.front(), {sub_.begin() + 1, sub_.end()}});
                sub_.clear();
                state_ = State::Data;
            } else {
                // A command inside a sub-negotiation ends it unfinished.
                sub_.clear();
                command(byte, data, events);
            }
            break;
        }
    }
}

void Decoder::command(std::uint8_t byte, std::vector<std::uint8_t>& data,
                      std::vector<Event>& events) {
    switch (byte) {
    case Iac:
        // A doubled Iac is one literal data byte.
        data.push_back(Iac);
        state_ = State::Data;
        break;
    case Will:
    case Wont:
    case Do:
    case Dont:
        // verb_ is read back in the Verb state, where the next byte names the option.
        verb_ = byte;
        state_ = State::Verb;
        break;
    case Sb:
        sub_.clear();
        subSpan_ = 0;
        state_ = State::Sub;
        break;
    default:
        events.push_back({Event::Kind::Command, byte, {}});
        state_ = State::Data;
        break;
    }
}

void escape(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(data[i]);
        // Doubling Iac makes the receiver's decoder take it as data: three bytes holding one Iac
        // go out as four.
        if (data[i] == Iac) out.push_back(Iac);
    }
}

std::array<std::uint8_t, 3> negotiation(std::uint8_t verb, std::uint8_t option) {
    return {Iac, verb, option};
}

std::vector<std::uint8_t> subNegotiation(std::uint8_t option,
                                         const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out{Iac, Sb};
    escape(&option, 1, out);
    escape(payload.data(), payload.size(), out);
    out.push_back(Iac);
    out.push_back(Se);
    return out;
}

bool Negotiator::wantLocal(std::uint8_t option) {
    return option == OptBinary || option == OptComPort || option == OptSuppressGoAhead;
}

bool Negotiator::wantRemote(std::uint8_t option) {
    return option == OptBinary || option == OptSuppressGoAhead;
}

std::vector<std::uint8_t> Negotiator::start() {
    std::vector<std::uint8_t> out;
    auto say = [&out](std::uint8_t verb, std::uint8_t option) {
        const auto n = negotiation(verb, option);
        out.insert(out.end(), n.begin(), n.end());
    };
    say(Will, OptComPort);
    say(Will, OptBinary);
    say(Do, OptBinary);
    say(Do, OptSuppressGoAhead);
    // The options asked for are marked on (1) at once, so a matching DO or WILL from the server
    // finds its state already wanted and draws no second reply.
    local_[OptComPort] = local_[OptBinary] = 1;
    remote_[OptBinary] = remote_[OptSuppressGoAhead] = 1;
    return out;
}

void Negotiator::answer(const Event& e, std::vector<std::uint8_t>& out) {
    auto reply = [&out](std::uint8_t verb, std::uint8_t option) {
        const auto n = negotiation(verb, option);
        out.insert(out.end(), n.begin(), n.end());
    };
    // A request to turn an option on is agreed or refused, unless it is
    // already so; a demand to turn it off is answered only when it was on.
    auto ask = [&reply](std::uint8_t& state, bool yes, std::uint8_t yesVerb, std::uint8_t noVerb,
                        std::uint8_t option) {
        // State 1 is on and 2 is off; sending no reply when the state already matches keeps two
        // peers from answering each other's answers forever.
        const std::uint8_t wanted = yes ? 1 : 2;
        if (state == wanted) return;
        state = wanted;
        reply(yes ? yesVerb : noVerb, option);
    };
    auto stop = [&reply](std::uint8_t& state, std::uint8_t noVerb, std::uint8_t option) {
        const bool wasOn = state == 1;
        state = 2;
        if (wasOn) reply(noVerb, option);
    };
    switch (e.kind) {
    case Event::Kind::Do:
        // comPortAgreed_ turns true on any DO COM-PORT, whether or not a WILL went back; the
        // gateway's awaitAgreement waits on it.
        ask(local_[e.option], wantLocal(e.option), Will, Wont, e.option);
        if (e.option == OptComPort) comPortAgreed_ = true;
        break;
    case Event::Kind::Dont:
        stop(local_[e.option], Wont, e.option);
        if (e.option == OptComPort) comPortAgreed_ = false;
        break;
    case Event::Kind::Will: ask(remote_[e.option], wantRemote(e.option), Do, Dont, e.option); break;
    case Event::Kind::Wont: stop(remote_[e.option], Dont, e.option); break;
    case Event::Kind::Sub:
    case Event::Kind::Command: break;
    }
}

namespace cpc {

std::uint8_t parityCode(std::uint8_t parity) {
    // Parity codes 0 to 4 become option codes 1 to 5; anything else becomes 0.
    return parity <= 4 ? static_cast<std::uint8_t>(parity + 1) : 0;
}

std::uint8_t stopSizeCode(std::uint8_t stopBits) {
    switch (stopBits) {
    // The line code 1 (shown as 1.5 bits) maps to option code 3, and code 2 maps to 2.
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default: return 0;
    }
}

std::uint8_t parityOfCode(std::uint8_t code) {
    // 255 marks an option code that has no line value.
    return code >= 1 && code <= 5 ? static_cast<std::uint8_t>(code - 1) : 255;
}

std::uint8_t stopBitsOfCode(std::uint8_t code) {
    switch (code) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 1;
    default: return 255;
    }
}

} // namespace cpc

void SentBytes::sent(std::size_t wire, std::size_t data) {
    // An empty send is not kept, so it cannot push a real write out of the Kept slots.
    if (wire == 0) return;
    writes_[next_] = {wire, data};
    next_ = (next_ + 1) % Kept;
    count_ = std::min(count_ + 1, Kept);
}

// Walks the kept writes newest first, since the queue holds the tail of what was sent. If the
// newest write put 10 wire bytes carrying 5 data bytes and the queue holds 6, the partial write
// gives (6*5+9)/10 = 3 data bytes, rounded up.
std::uint32_t SentBytes::dataIn(std::uint32_t wire) const {
    std::size_t left = wire;
    std::size_t data = 0;
    for (std::size_t i = 0; i < count_ && left > 0; ++i) {
        const Write& w = writes_[(next_ + Kept - 1 - i) % Kept];
        if (left >= w.wire) {
            data += w.data;
            left -= w.wire;
        } else {
            data += (left * w.data + w.wire - 1) / w.wire;
            left = 0;
        }
    }
    return static_cast<std::uint32_t>(data + left); // beyond what is kept: as sent
}

} // namespace kvr::serial::telnet
