#include "kvr/protocol/requestmachine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kvr::protocol {

namespace {

constexpr int TraceBytes = 40;

ProtocolState receiveState(ReceivePhase phase) {
    switch (phase) {
    case ReceivePhase::Start: return psWaitStartRx;
    case ReceivePhase::Body: return psRxBody;
    case ReceivePhase::Checksum: return psRxChecksum;
    }
    return psWaitStartRx;
}

} // namespace

TRequestMachine::TRequestMachine(DLLStat& stat, RequestLine& line, LineSink log, LineSink trace)
    : stat_(stat), line_(line), log_(std::move(log)), trace_(trace ? std::move(trace) : log_) {}

TRequestMachine::Step TRequestMachine::step(std::uint64_t now, const RequestOrder* order) {
    now_ = now;
    ended_ = false;
    switch (state_) {
    case psWaitStart:
        stepWaitStart(order);
        if (order_.code == ReqNone) return Step::NoRequest;
        break;
    case psTx: stepTx(); break;
    case psWaitPort: stepWaitPort(); break;
    case psWaitStartRx: stepWaitStartRx(); break;
    case psRxBody: stepRxBody(); break;
    case psRxChecksum: stepRxChecksum(); break;
    case psRxNulQuiet: stepRxNulQuiet(); break;
    case psRetry: stepRetry(); break;
    case psEnd: stepEnd(); break;
    default: break;
    }
    return ended_ ? Step::Ended : Step::Working;
}

bool TRequestMachine::takeIdle() {
    return std::exchange(idle_, false);
}

void TRequestMachine::stepWaitStart(const RequestOrder* order) {
    note("TProtocol:Wait start");
    if (!order || order->code == ReqNone) {
        order_.code = ReqNone;
        return;
    }
    order_ = *order;
    order_.tries = std::clamp<std::int16_t>(order->tries, 1, MaxTransmissions);
    tryEnd_ = UINT64_MAX;
    txLength_ = buildFrame(order_.code, order_.address, order_.block, tx_, log_);
    if (txLength_ != 0) {
        storeDone(stat_, 0);
        retries_ = 0;
        state_ = psTx;
    } else {
        error_ = ErrUnknownRequest;
        state_ = psEnd;
    }
}

void TRequestMachine::stepTx() {
    note("TProtocol:Tx");
    if (retries_ >= order_.tries) {
        state_ = psEnd;
        return;
    }
    if (!line_.up()) {
        tryEnd_ = UINT64_MAX;
        restartDeadline();
        receiver_.reset();
        state_ = psWaitPort;
        return;
    }
    transmit();
}

// The try waits for the port up to its time-out; the frame goes out as soon
// as the port is back.
void TRequestMachine::stepWaitPort() {
    if (line_.up()) {
        transmit();
    } else if (timedOut()) {
        failTryOnPort();
    } else {
        idle_ = true;
    }
}

// A port that went away ends the try in flight at once.
bool TRequestMachine::endTryIfLineDown() {
    if (line_.up()) return false;
    failTryOnPort();
    return true;
}

// The text is taken now: the port may be back before the request ends.
void TRequestMachine::failTryOnPort() {
    error_ = ErrPortUnusable;
    line_.failedTryText(portText_, sizeof portText_);
    state_ = psRetry;
}

// What is still on the line belongs to an earlier request (an answer that
// came after its time-out): it is dropped here, never taken for this one's.
// A line that keeps sending is drained only so far; what comes on counts
// against the try, which a flood then ends.
void TRequestMachine::transmit() {
    int late = 0;
    for (std::uint8_t byte; late < LateBytesDropped && line_.readByte(byte);)
        ++late;
    if (late > 0) logFormat("TProtocol:LATE BYTES DROPPED %d", late);
    line_.write(tx_, txLength_);
    ++stat_.TxFrames;
    trace("Tx:", tx_, txLength_);
    // The try ends at its time-out plus the time of the longest answer the
    // buffer holds at the line's pace, however many bytes come meanwhile.
    const std::uint64_t longest = static_cast<std::uint64_t>(BufSize) * order_.charTime;
    tryEnd_ = now_ + order_.timeout + longest;
    tryBytes_ = 0;
    restartDeadline();
    error_ = ErrNone;
    receiver_.reset();
    state_ = psWaitStartRx;
    // No answer can be in a moment after the frame went out: the first look
    // at the line waits for its first byte.
    idle_ = true;
}

// A try that brought more bytes than any answer holds ends as flooded, at
// the moment it does or at its end.
bool TRequestMachine::endTryIfFlooded() {
    const bool flooded = tryBytes_ > FloodBytes ||
                         (now_ >= tryEnd_ && tryBytes_ > static_cast<std::int32_t>(BufSize));
    if (!flooded) return false;
    error_ = ErrFlooded;
    state_ = psRetry;
    return true;
}

void TRequestMachine::stepWaitStartRx() {
    if (endTryIfLineDown() || endTryIfFlooded()) return;
    if (timedOut()) {
        error_ = ErrTimeoutAnswer;
        state_ = psRetry;
        return;
    }
    std::uint8_t byte;
    if (!line_.readByte(byte)) {
        idle_ = true;
        return;
    }
    const Receive step = take(byte);
    note("TProtocol:Wait Start Rx");
    if (!endTryIfFlooded()) follow(step);
}

void TRequestMachine::stepRxBody() {
    if (endTryIfLineDown() || endTryIfFlooded()) return;
    if (timedOut()) {
        error_ = ErrTimeoutChar;
        state_ = psRetry;
        return;
    }
    for (std::uint8_t byte; line_.readByte(byte);) {
        const Receive step = take(byte);
        if (endTryIfFlooded()) return;
        follow(step);
        if (state_ != psRxBody) return;
    }
}

// A lone 0x00 is the answer "nothing" only when the line stays quiet after
// it: a byte within the quiet time makes it noise at the turn of the line,
// and the answer behind it is taken as if the 0x00 had not come.
void TRequestMachine::stepRxNulQuiet() {
    if (endTryIfLineDown() || endTryIfFlooded()) return;
    std::uint8_t byte;
    if (!line_.readByte(byte)) {
        if (timedOut())
            state_ = psEnd;
        else
            idle_ = true;
        return;
    }
    receiver_.reopenAfterNul();
    restartDeadline();
    const Receive step = take(byte);
    if (!endTryIfFlooded()) follow(step);
}

void TRequestMachine::stepRxChecksum() {
    if (endTryIfLineDown() || endTryIfFlooded()) return;
    if (timedOut()) {
        error_ = ErrTimeoutChar;
        state_ = psRetry;
        return;
    }
    // Bytes after the second checksum character are read in the same step
    // and kept; they change nothing.
    // A request that checks the answer's address leaves what follows an answer
    // on the line: it may be its own answer behind another controller's.
    Receive step = Receive::NeedMore;
    for (std::uint8_t byte;
         (step == Receive::NeedMore || !order_.checkAddress) && line_.readByte(byte);) {
        step = take(byte);
        if (tryBytes_ > FloodBytes) break;
    }
    // An answer that checked is taken, whatever follows it.
    if (step != Receive::Complete && endTryIfFlooded()) return;
    if (step == Receive::Complete) ++stat_.GoodAnswers;
    follow(step);
}

// The receive state that the answer so far calls for.
void TRequestMachine::follow(Receive step) {
    if (step == Receive::Complete && answerFromAnotherAddress()) {
        traceFrame(log_, "[OTHER ADDRESS] Rx:", receiver_.bytes(), receiver_.length());
        receiver_.reset();
        state_ = psWaitStartRx;
        return;
    }
    switch (step) {
    case Receive::Complete:
        if (receiver_.completeOnNul()) {
            state_ = psRxNulQuiet;
            deadline_ = std::min(now_ + order_.nulQuiet, tryEnd_);
            idle_ = true;
        } else {
            state_ = psEnd;
        }
        break;
    case Receive::Invalid:
        error_ = receiver_.rejection() == Rejection::Ignored ? ErrIgnored : ErrBadChecksum;
        state_ = psRetry;
        break;
    case Receive::NeedMore: state_ = receiveState(receiver_.phase()); break;
    }
}

void TRequestMachine::stepRetry() {
    trace("[BAD] Rx:", receiver_.bytes(), receiver_.length());
    note("TProtocol:Retry");
    ++retries_;
    ++stat_.Retries;
    ++stat_.Errors;
    state_ = psTx;
}

void TRequestMachine::stepEnd() {
    note("TProtocol:End");
    if (error_ == ErrNone) {
        ++stat_.OkRequests;
        trace("Rx:", receiver_.bytes(), receiver_.length());
        decodeReceived();
    }
    finishStatus();
    logOutcome();
    order_.code = ReqNone;
    state_ = psWaitStart;
    ended_ = true;
}

// The answer from the byte that decided it: a 0x00 taken as noise before it
// is not its first byte.
void TRequestMachine::decodeReceived() {
    Buffer rx{};
    const std::int16_t start = receiver_.start();
    const std::int16_t kept = std::min<std::int16_t>(receiver_.length(), BufSize);
    if (start < kept)
        std::memcpy(rx, receiver_.bytes() + start, static_cast<std::size_t>(kept - start));
    // A data answer fills the block afresh: one with a letter the decoder
    // does not know, or with fewer values, leaves nothing of an earlier one.
    if (rx[0] == STX) answer_ = DataBlock{};
    txLength_ = decodeAnswer(rx, answer_, tx_, log_);
    if (txLength_ != 0) line_.write(tx_, txLength_);
}

void TRequestMachine::finishStatus() {
    stat_.LastError = error_;
    std::memset(stat_.ErrorText, 0, sizeof stat_.ErrorText);
    std::memset(stat_.Reserved1, 0, sizeof stat_.Reserved1);
    std::memset(stat_.Reserved2, 0, sizeof stat_.Reserved2);
    if (error_ == ErrPortUnusable) {
        std::memcpy(stat_.ErrorText, portText_, sizeof stat_.ErrorText);
        return;
    }
    const char* text = errorText(error_);
    std::memcpy(stat_.ErrorText, text, std::strlen(text));
}

// A data answer carries the address of the controller that sent it after its
// STX; one-byte answers carry none.
bool TRequestMachine::answerFromAnotherAddress() const {
    if (!order_.checkAddress) return false;
    const Buffer& rx = receiver_.bytes();
    for (std::int16_t i = 0; i + 1 < std::min<std::int16_t>(receiver_.length(), BufSize); ++i)
        if (rx[i] == 0x02) return rx[i + 1] != static_cast<std::uint8_t>(order_.address + 0x30);
    return false;
}

// Hands a byte read to the answer; a received byte also restarts the
// deadline, up to the end of the try.
Receive TRequestMachine::take(std::uint8_t byte) {
    restartDeadline();
    if (tryBytes_ < INT32_MAX) ++tryBytes_;
    return receiver_.feed(byte);
}

// The log tells when requests begin to fail, or fail otherwise, and when
// they are answered again: one line for a silent controller, not one a try.
void TRequestMachine::logOutcome() {
    if (error_ == lastError_) return;
    lastError_ = error_;
    if (error_ == ErrNone)
        log("TProtocol:ANSWERED AGAIN");
    else
        logFormat("TProtocol:REQUEST FAILED %u %.*s", static_cast<unsigned>(error_),
                  static_cast<int>(strnlen(stat_.ErrorText, sizeof stat_.ErrorText)),
                  stat_.ErrorText);
}

void TRequestMachine::log(const char* line) const {
    if (log_) log_(line);
}

void TRequestMachine::note(const char* line) const {
    if (trace_) trace_(line);
}

void TRequestMachine::logFormat(const char* format, ...) const {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log(line);
}

void TRequestMachine::traceFrame(const LineSink& sink, const char* label, const std::uint8_t* bytes,
                                 int count) const {
    char line[160];
    int length = std::snprintf(line, sizeof line, "Protocol:%s", label);
    const int shown = std::min(count, TraceBytes);
    for (int i = 0; i < shown; ++i)
        length += std::snprintf(line + length, sizeof line - length, "%02X ", bytes[i]);
    char head[32];
    std::snprintf(head, sizeof head, "Frame Len: %d %d", count, length);
    if (!sink) return;
    sink(head);
    sink(line);
}

} // namespace kvr::protocol
