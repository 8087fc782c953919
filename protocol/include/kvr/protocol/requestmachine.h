#pragma once

// The steps of one request, from its frame to its result: send, wait for the
// answer under its time-out, take it byte by byte, try again, end. A machine
// fed the time of each step and the bytes its line holds; it owns no thread,
// opens no port and never sleeps, so that it can be driven by the worker
// thread of the protocol server or by a test with byte strings and times.
//
// Each step writes the server's log lines to the sinks it was given, in the
// server's words: the events (errors, a change of the requests' outcome) to
// the log, the steps and frames of every request to the trace. It keeps the counters and the result
// of the status block it was given (everything but Done, which its owner sets once the result is
// final).
//
// Threads: one thread steps the machine and owns the status block's counters
// while it does.

#include "kvr/protocol/frames.h"
#include "kvr/protocol/records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kvr::protocol {

// States of the request state machine.
enum ProtocolState : std::int16_t {
    psWaitStart = 0,
    psTx = 10,
    psWaitStartRx = 20,
    psRxBody = 30,
    psRxChecksum = 40,
    psRxNulQuiet = 25, // a lone 0x00 came first: is the line quiet after it?
    psWaitPort = 15,   // the port is not usable: a try waits for it to come back
    psRetry = 95,
    psEnd = 99,
};

inline constexpr std::uint64_t UnitsPerMs = 10'000; // the clock counts 100 ns
inline constexpr std::uint64_t DefaultTimeout = 1000 * UnitsPerMs;
inline constexpr std::int16_t MaxTransmissions = 6;
// One character at 9600 baud with parity and two stop bits (12 bits).
inline constexpr std::uint64_t DefaultCharTime = 12'500;
// Three such characters.
inline constexpr std::uint64_t DefaultNulQuiet = 3 * DefaultCharTime;
// A try that brings more bytes than this floods the line: no answer, with
// noise before it and another controller's answer or two ahead of it, comes
// near it.
inline constexpr std::int32_t FloodBytes = 2 * static_cast<std::int32_t>(BufSize);
// Bytes left on the line before a frame that are read and dropped at most;
// the rest is dropped with the try's answer.
inline constexpr std::int32_t LateBytesDropped = 4 * static_cast<std::int32_t>(BufSize);

// The line under the machine.
class RequestLine {
  public:
    // The port can be used now.
    virtual bool up() const = 0;
    // The next byte waiting on the line; false when none waits.
    virtual bool readByte(std::uint8_t& byte) = 0;
    virtual void write(const std::uint8_t* bytes, std::int16_t count) = 0;
    // A try failed on a port that cannot be used: why, as the status block
    // tells it ("COM1: BUSY, IN USE BY ANOTHER PROGRAM").
    virtual void failedTryText(char* text, std::size_t size) = 0;

  protected:
    ~RequestLine() = default;
};

// What a request asks: its code and, for a write, its values; the address
// its frame carries; how many times it is sent at most; how long an answer
// (and every byte of it) may keep it waiting; whether a data answer must
// carry the request's address. The line's pace: the time of one character,
// and how long the line must stay quiet after a lone 0x00 for it to be the
// answer "nothing" rather than noise ahead of an answer.
struct RequestOrder {
    std::uint8_t code = ReqNone;
    std::uint8_t address = 0;
    std::int16_t tries = MaxTransmissions;
    std::uint64_t timeout = DefaultTimeout; // in 100-ns units
    bool checkAddress = false;
    std::uint64_t charTime = DefaultCharTime; // in 100-ns units
    std::uint64_t nulQuiet = DefaultNulQuiet; // in 100-ns units
    DataBlock block{};
};

class TRequestMachine {
  public:
    enum class Step : std::uint8_t {
        Working,   // the request goes on
        NoRequest, // nothing was asked: the machine waits for a request
        Ended,     // the result is final: status, counters and answer
    };

    // Without a trace sink the trace lines go to the log as well.
    TRequestMachine(DLLStat& stat, RequestLine& line, LineSink log, LineSink trace = {});

    // One step at the time now (100-ns units, a clock that does not jump).
    // The order is read when a request starts, in the state psWaitStart
    // (none: no request); its tries are kept within 1 to 6.
    Step step(std::uint64_t now, const RequestOrder* order);

    std::int16_t state() const { return state_; }
    // Inside a data answer: the next bytes are due at once.
    bool receiving() const { return state_ == psRxBody || state_ == psRxChecksum; }
    // The last step found nothing to do before new input or the deadline
    // (cleared by the call).
    bool takeIdle();
    // When the current wait times out.
    std::uint64_t deadline() const { return deadline_; }
    // The answer block as the last good answer left it; a data answer
    // leaves nothing of an earlier one in it.
    const DataBlock& answer() const { return answer_; }

  private:
    void stepWaitStart(const RequestOrder* order);
    void stepTx();
    void stepWaitPort();
    void transmit();
    bool endTryIfLineDown();
    void failTryOnPort();
    void stepWaitStartRx();
    void stepRxBody();
    void stepRxChecksum();
    void stepRxNulQuiet();
    bool endTryIfFlooded();
    void stepRetry();
    void stepEnd();
    void follow(Receive step);
    void finishStatus();
    bool timedOut() const { return now_ >= deadline_; }
    bool answerFromAnotherAddress() const;
    Receive take(std::uint8_t byte);
    // A wait of the time-out from now, never past the end of the try: a peer
    // that keeps sending cannot hold a try open.
    void restartDeadline() { deadline_ = std::min(now_ + order_.timeout, tryEnd_); }
    void decodeReceived();
    void logOutcome();
    void log(const char* line) const;
    void note(const char* line) const;
    void logFormat(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void traceFrame(const LineSink& sink, const char* label, const std::uint8_t* bytes,
                    int count) const;
    void trace(const char* label, const std::uint8_t* bytes, int count) const {
        traceFrame(trace_, label, bytes, count);
    }

    DLLStat& stat_;
    RequestLine& line_;
    LineSink log_;
    LineSink trace_;
    std::uint8_t lastError_ = 0;
    std::uint64_t now_ = 0;
    std::uint64_t deadline_ = 0;
    std::uint64_t tryEnd_ = UINT64_MAX; // the last moment of the try in flight
    std::int32_t tryBytes_ = 0;         // bytes the try in flight received
    std::int16_t state_ = psWaitStart;
    bool idle_ = false;
    bool ended_ = false;
    // The request under way, as its order gave it (its tries kept within
    // 1 to MaxTransmissions).
    RequestOrder order_{};
    Buffer tx_{};
    std::int16_t txLength_ = 0;
    // Every byte received in the current attempt, with its running sum and
    // the checksum characters so far.
    AnswerReceiver receiver_;
    std::int16_t retries_ = 0;
    std::uint8_t error_ = ErrNone;
    char portText_[100] = {}; // why the last try failed on the port
    DataBlock answer_{};
};

} // namespace kvr::protocol
