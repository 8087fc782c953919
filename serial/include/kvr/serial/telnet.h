#pragma once

// The Telnet layer of a gateway that speaks the Com Port Control option
// (RFC 2217): a decoder that splits what the gateway sends into data bytes and
// Telnet commands, the encoder that doubles 0xFF in data, and the option
// negotiation of the client side. Pure functions of bytes: no socket, no clock.
//
// Threads: a Decoder or Negotiator belongs to the one thread that uses it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvr::serial::telnet {

inline constexpr std::uint8_t Iac = 255;
inline constexpr std::uint8_t Dont = 254;
inline constexpr std::uint8_t Do = 253;
inline constexpr std::uint8_t Wont = 252;
inline constexpr std::uint8_t Will = 251;
inline constexpr std::uint8_t Sb = 250;
inline constexpr std::uint8_t Se = 240;

inline constexpr std::uint8_t OptBinary = 0;
inline constexpr std::uint8_t OptEcho = 1;
inline constexpr std::uint8_t OptSuppressGoAhead = 3;
inline constexpr std::uint8_t OptComPort = 44;

// A sub-negotiation longer than this is cut (its end still closes it): the
// Com Port Control option sends at most a few bytes.
inline constexpr std::size_t MaxSubLength = 64;
// A sub-negotiation that runs on this long without its end is no Telnet
// peer's: the decoder stops (broken), since every byte after it would be
// swallowed.
inline constexpr std::size_t MaxSubSpan = 4096;

struct Event {
    enum class Kind : std::uint8_t { Will, Wont, Do, Dont, Sub, Command };
    Kind kind = Kind::Command;
    std::uint8_t option = 0;           // the option, or the command byte of Command
    std::vector<std::uint8_t> payload; // Sub: the bytes after the option, unescaped

    bool operator==(const Event&) const = default;
};

// Splits a byte stream into data and events. The state is kept between calls,
// so that a command split over two reads (IAC at the end of one) is read whole.
class Decoder {
  public:
    // Appends the data bytes of in to data and the commands to events.
    void feed(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& data,
              std::vector<Event>& events);
    // A sub-negotiation ran past MaxSubSpan: nothing more is decoded.
    bool broken() const { return state_ == State::Broken; }

  private:
    enum class State : std::uint8_t { Data, Iac, Verb, Sub, SubIac, Broken };
    void command(std::uint8_t byte, std::vector<std::uint8_t>& data, std::vector<Event>& events);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    std::size_t subSpan_ = 0; // bytes of the sub-negotiation so far
};

// Appends data to out with every 0xFF doubled.
void escape(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
// IAC verb option.
std::array<std::uint8_t, 3> negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB option payload IAC SE, the payload escaped.
std::vector<std::uint8_t> subNegotiation(std::uint8_t option,
                                         const std::vector<std::uint8_t>& payload);

// What was sent on the connection, to tell the data bytes among the bytes
// the socket still holds: a write's data take more bytes on the wire (0xFF
// doubled), a command takes bytes and carries no data. The queued bytes are
// the newest ones sent; within one write they count in proportion.
class SentBytes {
  public:
    void sent(std::size_t wire, std::size_t data);
    // The data bytes among the newest `wire` bytes sent.
    std::uint32_t dataIn(std::uint32_t wire) const;

  private:
    struct Write {
        std::size_t wire;
        std::size_t data;
    };
    static constexpr std::size_t Kept = 64; // writes; older ones have left
    std::array<Write, Kept> writes_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

// The client's side of the option negotiation: it offers and asks for binary
// transmission and the Com Port Control option, asks the server to suppress
// go-ahead, and refuses every other option (echo too). A request that
// matches what is already agreed is not answered, so two sides cannot loop.
class Negotiator {
  public:
    // What the client sends first: WILL COM-PORT, WILL BINARY, DO BINARY, DO SGA.
    std::vector<std::uint8_t> start();
    // Appends the answer to a negotiation event to out (nothing for others).
    void answer(const Event& event, std::vector<std::uint8_t>& out);
    // The server agreed to the Com Port Control option (DO COM-PORT).
    bool comPortAgreed() const { return comPortAgreed_; }

  private:
    static bool wantLocal(std::uint8_t option);  // we WILL
    static bool wantRemote(std::uint8_t option); // we DO

    std::array<std::uint8_t, 256> local_{};  // 1: we said WILL, 2: we said WONT
    std::array<std::uint8_t, 256> remote_{}; // 1: we said DO, 2: we said DONT
    bool comPortAgreed_ = false;
};

// Com Port Control commands (client to server; the server answers with +100).
namespace cpc {
inline constexpr std::uint8_t SetBaudRate = 1;
inline constexpr std::uint8_t SetDataSize = 2;
inline constexpr std::uint8_t SetParity = 3;
inline constexpr std::uint8_t SetStopSize = 4;
inline constexpr std::uint8_t SetControl = 5;
inline constexpr std::uint8_t NotifyLineState = 6;
inline constexpr std::uint8_t NotifyModemState = 7;
inline constexpr std::uint8_t PurgeData = 12;
inline constexpr std::uint8_t ServerOffset = 100;

// SET-CONTROL values.
inline constexpr std::uint8_t DtrOn = 8;
inline constexpr std::uint8_t DtrOff = 9;
inline constexpr std::uint8_t RtsOn = 11;
inline constexpr std::uint8_t RtsOff = 12;
// PURGE-DATA: both the receive and the transmit buffer.
inline constexpr std::uint8_t PurgeBoth = 3;

// Line-state bits of NOTIFY-LINESTATE.
inline constexpr std::uint8_t LineBreak = 0x10;
inline constexpr std::uint8_t LineFraming = 0x08;
inline constexpr std::uint8_t LineParity = 0x04;
inline constexpr std::uint8_t LineOverrun = 0x02;

// The option's codes for the port's codes: parity 0 none .. 4 space gives
// 1 NONE .. 5 SPACE; stop bits 0 one, 1 one and a half, 2 two give 1, 3, 2.
std::uint8_t parityCode(std::uint8_t parity);
std::uint8_t stopSizeCode(std::uint8_t stopBits);
// And back; 255 for a code the option does not know.
std::uint8_t parityOfCode(std::uint8_t code);
std::uint8_t stopBitsOfCode(std::uint8_t code);
} // namespace cpc

} // namespace kvr::serial::telnet
