#include "kvr/serial/serialport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

namespace kvr::serial {
namespace {

using Lock = std::lock_guard<std::mutex>;
using Clock = std::chrono::steady_clock;

using backend::msUntil;

// Totals wrap round instead of overflowing after a long run.
std::int32_t wrapAdd(std::int32_t total, std::int32_t n) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(total) +
                                     static_cast<std::uint32_t>(n));
}

// A queue of 65536 bytes or more must not read as empty.
std::uint16_t queueSize(std::uint32_t bytes) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(bytes, 0xFFFF));
}

void countError(std::uint32_t mask, std::uint32_t bit, std::uint8_t& flag, std::int16_t& counter) {
    if (!(mask & bit)) return;
    counter = static_cast<std::int16_t>(counter + 1);
    flag = 1;
}

char parityChar(std::uint8_t code) {
    return "NOEMS"[code];
}

std::string parityText(std::uint8_t code) {
    return code <= 4 ? std::string(1, parityChar(code)) : std::to_string(code);
}

std::string stopBitsText(std::uint8_t code) {
    switch (code) {
    case 0: return "1";
    case 1: return "1.5";
    case 2: return "2";
    default: return std::to_string(code);
    }
}

std::atomic<int> watchers{0};

} // namespace

QueueWatch::QueueWatch() {
    ++watchers;
}

QueueWatch::~QueueWatch() {
    --watchers;
}

bool queuesWatched() {
    return watchers.load(std::memory_order_relaxed) > 0;
}

void recordLineErrors(std::uint32_t mask, PortCounters& c) {
    countError(mask, backend::ErrParity, c.ParityFlag, c.ParityErrors);
    countError(mask, backend::ErrOverrun, c.OverrunFlag, c.OverrunErrors);
    countError(mask, backend::ErrFrame, c.FramingFlag, c.FramingErrors);
    countError(mask, backend::ErrBreak, c.BreakFlag, c.Breaks);
    countError(mask, backend::ErrRxOver, c.RxOverflowFlag, c.RxOverflows);
    countError(mask, backend::ErrTxFull, c.TxFullFlag, c.TxFulls);
}

std::string BuildDescription(std::uint8_t portNo, const backend::LineSettings& s) {
    std::string text = "COM" + std::to_string(portNo) + ':' + std::to_string(s.baud) + ',' +
                       parityText(s.parity) + ',' + std::to_string(s.byteSize) + ',' +
                       stopBitsText(s.stopBits);
    if (text.size() > 24) text.resize(24);
    return text;
}

ESerialPort::ESerialPort() : waker_(backend::makeWaker()) {
    ResetStatistics();
}

ESerialPort::~ESerialPort() {
    if (Handle != 0) closeQuietly();
    backend::closeWaker(waker_);
}

std::uint32_t ESerialPort::Open(std::uint8_t portNo, const backend::LineSettings& settings) {
    if (Handle != 0) closeQuietly();
    ResetStatistics();
    // A lost port comes back only under the name it had: while its entry is
    // gone (the adapter unplugged, its link removed) the lookup would fall
    // back to a serial port of the machine, which is another device.
    const bool lost = lineInfo().state == LineState::Lost && !openedPath_.empty();
    if (portNo == 0) {
        transport_.reset();
        openFailed({0, PortCause::NotPresent, ENODEV, {}, {}}, {QuietRetry, QuietRetryWake});
        return 0;
    }
    Transport& t = transportFor(lost ? openedPath_ : backend::devicePath(portNo));
    const OpenResult opened = t.open(waker_);
    if (opened.handle == 0) {
        openFailed(opened, t.retryAfter(opened.cause));
        return 0;
    }
    const backend::Status first = t.status({});
    lineCounters_ = first.counters;
    ask_ = {true, first.countersKnown};
    const PortCause refused = t.configure(settings);
    schedule_.opened(Clock::now());
    if (refused == PortCause::GatewayLost) {
        // Gone before the settings were through: a connection that the
        // gateway accepted and closed is no port that opened.
        const std::string note = t.lossNote();
        t.close();
        openFailed({0, PortCause::GatewayLost, ECONNRESET, opened.device, note},
                   t.retryAfter(PortCause::GatewayLost));
        return 0;
    }
    t.setLine(backend::Line::Rts, true);
    const auto readBack = t.readBack();
    const bool applied = refused == PortCause::None;
    // The monitor sees the port open together with its caption.
    Lock lock(mutex_);
    Handle = opened.handle;
    PortNo = portNo;
    Results[ResultApply] = applied ? 1 : 0;
    Results[ResultReadBack] = readBack ? 1 : 0;
    Description = readBack ? BuildDescription(portNo, *readBack) : std::string();
    Results[ResultHandle] = Handle;
    line_ = LineInfo{LineState::Open,
                     refused,
                     applied ? 0 : EINVAL,
                     opened.device,
                     isGatewayCause(refused) ? opened.group : std::string(),
                     t.roundTripUs()};
    openedPath_ = t.target();
    awaiting_ = false;
    return applied && readBack ? 1 : 0;
}

Transport& ESerialPort::transportFor(const std::string& target) {
    if (!transport_ || transport_->target() != target) transport_ = makeTransport(target);
    return *transport_;
}

// A lost port whose device is still missing stays lost: that is what
// happened. A lost gateway stays lost as well, with the cause of the last
// try (refused, unreachable ...), which tells more than the loss.
void ESerialPort::openFailed(const OpenResult& failed, ReopenSchedule::Plan next) {
    awaiting_ = true;
    schedule_.tried(Clock::now(), next);
    Lock lock(mutex_);
    const bool wasLost = line_.state == LineState::Lost;
    const bool missing = wasLost && failed.cause == PortCause::NotPresent;
    const bool gatewayGone = wasLost && isGatewayCause(failed.cause);
    line_ =
        LineInfo{missing || gatewayGone ? LineState::Lost : LineState::Unusable,
                 missing ? PortCause::Lost : failed.cause, failed.err, failed.device, failed.group};
    line_.retryAt = schedule_.next();
}

bool ESerialPort::lostOn(int err) {
    const PortCause cause = transport_->transferCause(err);
    if (cause != PortCause::Lost && cause != PortCause::GatewayLost) return false;
    const std::string note = transport_->lossNote();
    transport_->close();
    awaiting_ = true;
    schedule_.lost(Clock::now(), cause == PortCause::GatewayLost
                                     ? transport_->retryAfter(cause).after
                                     : Clock::duration::zero());
    Lock lock(mutex_);
    Handle = 0;
    line_.state = LineState::Lost;
    line_.cause = cause;
    line_.err = err;
    if (cause == PortCause::GatewayLost) line_.group = note;
    line_.retryAt = schedule_.next();
    return true;
}

LineInfo ESerialPort::lineInfo() const {
    Lock lock(mutex_);
    return line_;
}

std::uint8_t ESerialPort::Close() {
    const bool closed = Handle != 0 && transport_ && transport_->close();
    awaiting_ = false;
    Lock lock(mutex_);
    Results[ResultClose] = closed ? 1 : 0;
    Handle = 0;
    PortNo = 0;
    line_ = LineInfo{};
    openedPath_.clear();
    return closed ? 1 : 0;
}

// The handle of an earlier open would be lost otherwise, and its lock would
// keep the device from opening again.
void ESerialPort::closeQuietly() {
    if (transport_) transport_->close();
    Lock lock(mutex_);
    Handle = 0;
    PortNo = 0;
}

std::int32_t ESerialPort::Write(const std::uint8_t* data, std::int32_t count) {
    if (Handle == 0 || count < 0 || (count > 0 && data == nullptr)) return 0;
    const backend::Transfer t = transport_->write(data, count);
    {
        Lock lock(mutex_);
        Results[ResultWrite] = t.ok ? 1 : 0;
        counters_.BytesWritten = wrapAdd(counters_.BytesWritten, t.count);
        appendHistory(data, t.count, t.ok ? TagSent : TagFailed);
    }
    if (!t.ok && lostOn(t.err)) return 0;
    // The queues after a write are for the monitor's eyes; without one
    // watching, the driver is not asked (_ComOutQueue asks afresh).
    if (queuesWatched()) {
        ask_.outQueue = true;
        UpdateStatus();
    }
    return t.ok ? t.count : 0;
}

std::int32_t ESerialPort::Read(std::uint8_t* buffer, std::int32_t count) {
    if (Handle == 0 || count < 0 || (count > 0 && buffer == nullptr)) return 0;
    if (UpdateStatus() == 0) return 0;
    const backend::Transfer t = transport_->read(buffer, count);
    {
        Lock lock(mutex_);
        Results[ResultRead] = t.ok ? 1 : 0;
        counters_.BytesRead = wrapAdd(counters_.BytesRead, t.count);
        appendHistory(buffer, t.count, t.ok ? TagReceived : TagFailed);
    }
    if (!t.ok && lostOn(t.err)) return t.count;
    // A read that took less than it could emptied the driver's queue: the
    // queue is known without asking the driver again (a call that follows
    // asks before it reads).
    if (t.ok && t.count < count) {
        Lock lock(mutex_);
        counters_.InQueue = 0;
    } else {
        UpdateStatus();
    }
    return t.count;
}

std::uint16_t ESerialPort::UpdateStatus(bool outQueueToo) {
    if (Handle == 0) return 0;
    backend::StatusQuery ask = ask_;
    ask.outQueue = ask.outQueue || outQueueToo;
    const backend::Status st = transport_->status(ask);
    if (!st.ok && lostOn(st.err)) return 0;
    if (st.ok) ask_.outQueue = st.outQueue != 0;
    std::uint32_t mask = 0;
    if (st.countersKnown) {
        mask = backend::errorMaskBetween(lineCounters_, st.counters);
        lineCounters_ = st.counters;
    }
    Lock lock(mutex_);
    Results[ResultErrorMask] = static_cast<std::int32_t>(mask);
    recordLineErrors(mask, counters_);
    counters_.InQueue = queueSize(st.inQueue);
    counters_.OutQueue = queueSize(st.outQueue);
    return counters_.InQueue;
}

std::int32_t ESerialPort::SetLine(std::int16_t line, bool raise) {
    if (line != 1 && line != 2) return 0;
    if (Handle == 0) return 0;
    const auto which = line == 1 ? backend::Line::Rts : backend::Line::Dtr;
    return transport_->setLine(which, raise) ? 1 : 0;
}

backend::WaitResult ESerialPort::waitInput(std::int32_t ms) {
    if (Handle != 0) {
        const backend::WaitResult got = transport_->waitInput(waker_, ms);
        if (got == backend::WaitResult::HungUp) lostOn(EIO);
        return got;
    }
    if (!awaiting_ || !transport_) {
        backend::idleWait(waker_, ms);
        return backend::WaitResult::Quiet;
    }
    return waitForTry(Clock::now() + std::chrono::milliseconds(std::max(ms, 0)));
}

// Until a try that wakes is due or the time is up; news from the transport
// brings the try forward, a break ends the wait.
backend::WaitResult ESerialPort::waitForTry(Clock::time_point deadline) {
    for (;;) {
        const auto wakeAt = schedule_.wakeAt();
        const auto now = Clock::now();
        if (wakeAt && now >= *wakeAt) {
            schedule_.told();
            return backend::WaitResult::Changed;
        }
        if (now >= deadline) return backend::WaitResult::Quiet;
        const auto limit = wakeAt ? std::min(deadline, *wakeAt) : deadline;
        if (transport_->waitForReturn(waker_, msUntil(limit)) == backend::WaitResult::Changed) {
            schedule_.changed();
            Lock lock(mutex_);
            line_.retryAt = schedule_.next();
            continue;
        }
        if (Clock::now() < limit) return backend::WaitResult::Quiet; // a break
    }
}

std::int32_t ESerialPort::GetResult(std::int16_t index) const {
    if (index < 0 || index >= ResultCount) return 0;
    Lock lock(mutex_);
    return Results[static_cast<std::size_t>(index)];
}

void ESerialPort::ResetStatistics() {
    Lock lock(mutex_);
    Results.fill(0);
    Description.clear();
    counters_ = PortCounters{};
    History.Clear();
}

PortView ESerialPort::snapshot() const {
    Lock lock(mutex_);
    return PortView{Handle != 0, line_.state, Description, counters_};
}

std::size_t ESerialPort::takeHistory(std::uint16_t* out, std::size_t max) {
    Lock lock(mutex_);
    std::size_t n = 0;
    for (; n < max && History.Pending() > 0; ++n) {
        std::uint8_t byte = 0;
        std::uint8_t tag = 0;
        History.Get(byte, tag);
        out[n] = static_cast<std::uint16_t>(tag << 8 | byte);
    }
    return n;
}

void ESerialPort::rewindHistory() {
    Lock lock(mutex_);
    History.Rewind();
}

void ESerialPort::appendHistory(const std::uint8_t* bytes, std::int32_t count, std::uint8_t tag) {
    constexpr std::int32_t chunk = std::numeric_limits<std::int16_t>::max();
    for (std::int32_t done = 0; done < count; done += chunk)
        History.Append(bytes + done, static_cast<std::int16_t>(std::min(chunk, count - done)), tag);
}

} // namespace kvr::serial
