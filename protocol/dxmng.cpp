#include "dxmng.h"

#include "jotbox.h"
#include "kvr/portaccess.h"
#include "linedrv.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <utility>

namespace kvr::protocol {

namespace {

constexpr std::uint64_t UnitsPerMs = 10'000; // 100-ns units
constexpr std::uint64_t Timeout = 1000 * UnitsPerMs;
constexpr std::int16_t MaxTransmissions = 6;
constexpr int TraceBytes = 40;
constexpr auto RepostPause = std::chrono::milliseconds(1);
// At most four attempts a second to open a port that is not usable. The
// serial library tells when something changes where the device can appear;
// without such news the port is tried at least every RetryPeriod, for what
// the folders do not show (a device whose rights come from a new group).
// That attempt makes no wake-up of its own: it waits for the end of a try,
// which comes at least every Timeout while a request runs, so it is due
// RetryPeriod - Timeout after the last. A program that holds the port shows
// nothing when it lets go, so a busy port is tried at the full pace.
constexpr std::uint64_t ReopenPeriod = 250 * UnitsPerMs;
constexpr std::uint64_t RetryPeriod = 2000 * UnitsPerMs;
static_assert(RetryPeriod > Timeout);
constexpr std::int32_t DeviceChanged = 2; // _ComWaitInput: the device's folders changed
constexpr std::int32_t LineOpen = 1;      // ComLineState::State of an open port

void logLine(const char* text) {
    _JOTBOXSendString(text);
}

__attribute__((format(printf, 1, 2))) void logFormat(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    _JOTBOXSendString(line);
}

// All 324 bytes to zero; Done goes through its own store, since the client
// may clear it at the same moment.
void clearStat(DLLStat& stat) {
    auto* bytes = reinterpret_cast<unsigned char*>(&stat);
    constexpr std::size_t done = offsetof(DLLStat, Done);
    std::memset(bytes, 0, done);
    storeDone(stat, 0);
    std::memset(bytes + done + 1, 0, sizeof stat - done - 1);
}

// The server's own words for why a port cannot be used; the operator program
// shows its string-table texts for the same causes.
const char* causeText(std::uint8_t cause) {
    switch (static_cast<PortCause>(cause)) {
    case PortCause::NotPresent: return "DEVICE NOT PRESENT";
    case PortCause::Busy: return "BUSY, IN USE BY ANOTHER PROGRAM";
    case PortCause::NoPermission: return "NO PERMISSION, THE USER MUST BELONG TO THE GROUP";
    case PortCause::Lost: return "DEVICE LOST (UNPLUGGED)";
    case PortCause::SettingsRefused: return "LINE SETTINGS REFUSED";
    case PortCause::Failed: return "PORT ERROR";
    case PortCause::NotSerialFile: return "NOT A SERIAL DEVICE (REGULAR FILE)";
    case PortCause::NotSerialFolder: return "NOT A SERIAL DEVICE (FOLDER)";
    case PortCause::NotSerialDevice: return "NOT A SERIAL DEVICE (CHARACTER DEVICE, NO TERMINAL)";
    case PortCause::NotSerialOther: return "NOT A SERIAL DEVICE (PIPE, SOCKET OR BLOCK DEVICE)";
    case PortCause::None: break;
    }
    return errorText(ErrPortUnusable);
}

// "COM1: BUSY, IN USE BY ANOTHER PROGRAM"; a missing permission names the group.
void portText(char* out, std::size_t size, unsigned port, std::uint8_t cause, const char* group) {
    const bool named = static_cast<PortCause>(cause) == PortCause::NoPermission && group[0];
    std::snprintf(out, size, "COM%u: %s%s%s", port, causeText(cause), named ? " " : "",
                  named ? group : "");
}

ProtocolState receiveState(ReceivePhase phase) {
    switch (phase) {
    case ReceivePhase::Start: return psWaitStartRx;
    case ReceivePhase::Body: return psRxBody;
    case ReceivePhase::Checksum: return psRxChecksum;
    }
    return psWaitStartRx;
}

} // namespace

TProtocol::TProtocol(const std::atomic<WindowHandle>& window, TimeSource now)
    : FNow(now()), FDeadline(FNow), FClock(std::move(now)), FWindow(window) {
    FTimeout = Timeout;
    FLine.Port = FOpenPort;
    FThread = std::thread([this] { run(); });
    if (_ComOpen(FPort, FBaud, FPar, FBits, FStop) != 0)
        logLine("TProtocol:Protocol created");
    else
        logLine("TProtocol:ERROR OPEN PORT");
}

TProtocol::~TProtocol() {
    terminate();
}

void TProtocol::startRequest(std::uint8_t code, const DataBlock* block,
                             const AddressedRequest* order) {
    if (block) FRequest = *block;
    FOwnAddress = order != nullptr;
    FReqAddress = order ? order->Address : 0;
    FMaxTries = order && order->Tries ? std::min<std::int16_t>(order->Tries, MaxTransmissions)
                                      : MaxTransmissions;
    FTimeout = order && order->TimeoutMs ? order->TimeoutMs * UnitsPerMs : Timeout;
    FCheckAddress = order && order->CheckAddress;
    FRequestCode = code;
    FRequestPending.store(true, std::memory_order_release);
    FGate.wake();
}

void TProtocol::setComParams(std::uint8_t port, std::uint16_t baud, std::uint8_t par,
                             std::uint8_t bits, std::uint8_t stop) {
    FPort.store(port);
    FBaud.store(baud);
    FPar.store(par);
    FBits.store(bits);
    FStop.store(stop);
    FReopen.store(true);
    breakWait();
}

void TProtocol::resetStat() {
    FResetStat.store(true);
    breakWait();
}

void TProtocol::suspend() {
    FSuspendRequest.store(true);
    breakWait();
}

// The client raises its flag first and then breaks the wait of the port the
// thread last announced; the thread announces the port first and then looks
// at the flags. So either the thread sees the flag and does not wait, or the
// break reaches the wait (a break that comes early is kept for it).
void TProtocol::breakWait() {
    _ComBreakWait(FWaitPort.load());
}

bool TProtocol::flagRaised() const {
    return FTerminated.load() || FSuspendRequest.load() || FReopen.load() || FResetStat.load();
}

void TProtocol::end() {
    if (!asleep()) terminate();
}

void TProtocol::copyAnswer(DataBlock& out) const {
    std::lock_guard lock(FAnswerLock);
    out = FAnswer;
}

LineStatus TProtocol::lineStatus() const {
    std::lock_guard lock(FLineLock);
    return FLine;
}

// A port left open keeps its exclusive mark on a device that another process
// (the simulator, a terminal) still holds: the next program of an ordinary
// user could not open it.
void TProtocol::terminate() {
    if (!FThread.joinable()) return;
    FTerminated.store(true);
    breakWait();
    FGate.release();
    FThread.join();
    _ComClose(FOpenPort);
}

void TProtocol::run() {
    ::pthread_setname_np(::pthread_self(), "kvr-worker"); // seen in top and /proc
    FGate.sleepUnlessWoken();
    Execute();
    logLine("TProtocol:Protocol on terminate");
}

void TProtocol::Execute() {
    while (!FTerminated.load())
        turn();
}

void TProtocol::turn() {
    applyReopen();
    applyAddress();
    applyReset();
    FNow = FClock();
    keepLine();
    step();
    pauseForInput();
    suspendIfAsked();
}

void TProtocol::applyReopen() {
    if (!FReopen.exchange(false)) return;
    FRxTaken = FRxRead = 0; // bytes of the port that is closed now
    const unsigned port = FPort, baud = FBaud, par = FPar, bits = FBits, stop = FStop;
    _ComClose(FOpenPort);
    _ComOpen(static_cast<std::uint8_t>(port), static_cast<std::uint16_t>(baud),
             static_cast<std::uint8_t>(par), static_cast<std::uint8_t>(bits),
             static_cast<std::uint8_t>(stop));
    FOpenPort = static_cast<std::uint8_t>(port);
    FLastOpen = FClock();
    FNextOpen = FLastOpen + ReopenPeriod;
    FWakeToOpen = true;
    logFormat("Port:[%u] Baud:[%u] Par:[%u] Bits:[%u] Stop:[%u]", port, baud, par, bits, stop);
}

// A port that is not open is opened again when it is due.
void TProtocol::keepLine() {
    ComLineState line{};
    _ComGetLineState(FOpenPort, &line);
    if (line.State != LineOpen && FNow >= FNextOpen) {
        FLastOpen = FNow;
        _ComOpen(FOpenPort, FBaud, FPar, FBits, FStop);
        _ComGetLineState(FOpenPort, &line);
        const bool busy = static_cast<PortCause>(line.Cause) == PortCause::Busy;
        FNextOpen = FNow + (busy ? ReopenPeriod : RetryPeriod - Timeout);
        FWakeToOpen = busy;
    }
    noteLine(line.State == LineOpen, static_cast<std::uint8_t>(line.Cause), line.Group);
}

// One log line for each change of the port's state or cause.
void TProtocol::noteLine(bool up, std::uint8_t cause, const char* group) {
    const std::uint8_t port = FOpenPort;
    const bool changed = up != FLineUp || cause != FLineCause;
    if (!changed && port == FLine.Port) return;
    FLineUp = up;
    FLineCause = cause;
    char text[160];
    portText(text, sizeof text, port, cause, group);
    // Another port in the same state needs no line: the settings line told it.
    if (changed && !up)
        logFormat("TProtocol:PORT NOT USABLE %s", text);
    else if (changed && cause != 0)
        logFormat("TProtocol:PORT OPEN %s", text);
    else if (changed)
        logFormat("TProtocol:PORT OPEN COM%u", static_cast<unsigned>(port));
    std::lock_guard lock(FLineLock);
    FLine.Port = port;
    FLine.Usable = up ? 1 : 0;
    FLine.Cause = cause;
    std::snprintf(FLine.Group, sizeof FLine.Group, "%s", group);
}

void TProtocol::applyAddress() {
    const std::uint8_t address = FPAddr.load();
    if (address == FAppliedPAddr) return;
    FAppliedPAddr = address;
    logFormat("PAddr:[%u]", static_cast<unsigned>(address));
}

void TProtocol::applyReset() {
    if (!FResetStat.exchange(false)) return;
    logLine("Reset stat");
    clearStat(FStat);
}

void TProtocol::step() {
    switch (FState) {
    case psWaitStart: stepWaitStart(); break;
    case psTx: stepTx(); break;
    case psWaitPort: stepWaitPort(); break;
    case psWaitStartRx: stepWaitStartRx(); break;
    case psRxBody: stepRxBody(); break;
    case psRxChecksum: stepRxChecksum(); break;
    case psRetry: stepRetry(); break;
    case psEnd: stepEnd(); break;
    default: break;
    }
}

void TProtocol::stepWaitStart() {
    logLine("TProtocol:Wait start");
    if (FRequestCode == ReqNone) {
        FSuspendRequest.store(true);
        FRequestPending.store(false, std::memory_order_release);
        return;
    }
    FTxLen = buildFrame(FRequestCode, requestAddress(), FRequest, FTxBuf, logLine);
    if (FTxLen != 0) {
        storeDone(FStat, 0);
        FRetryCount = 0;
        FState = psTx;
    } else {
        FErrorCode = ErrUnknownRequest;
        FState = psEnd;
    }
}

void TProtocol::stepTx() {
    logLine("TProtocol:Tx");
    if (FRetryCount >= FMaxTries) {
        FState = psEnd;
        return;
    }
    if (!FLineUp) {
        restartDeadline();
        FReceiver.reset();
        FState = psWaitPort;
        return;
    }
    transmit();
}

// The try waits for the port up to its time-out; the frame goes out as soon
// as the port is back.
void TProtocol::stepWaitPort() {
    if (FLineUp) {
        transmit();
    } else if (timedOut()) {
        failTryOnPort();
    } else {
        FIdle = true;
    }
}

// A port that went away ends the try in flight at once.
bool TProtocol::endTryIfLineDown() {
    if (FLineUp) return false;
    failTryOnPort();
    return true;
}

// The text is taken now: the port may be back before the request ends.
void TProtocol::failTryOnPort() {
    FErrorCode = ErrPortUnusable;
    std::lock_guard lock(FLineLock);
    FLine.TryCause = FLineCause;
    portText(FPortText, sizeof FPortText, FOpenPort, FLineCause, FLine.Group);
    FState = psRetry;
}

// What is still on the line belongs to an earlier request (an answer that
// came after its time-out): it is dropped here, never taken for this one's.
void TProtocol::transmit() {
    int late = 0;
    while (readByte())
        ++late;
    if (late > 0) logFormat("TProtocol:LATE BYTES DROPPED %d", late);
    _ComWriteStr(FPort, FTxBuf, FTxLen);
    ++FStat.TxFrames;
    trace("Tx:", FTxBuf, FTxLen);
    restartDeadline();
    FErrorCode = ErrNone;
    FReceiver.reset();
    FState = psWaitStartRx;
    // No answer can be in a moment after the frame went out: the first look
    // at the line waits for its first byte (one status query less).
    FIdle = true;
}

void TProtocol::stepWaitStartRx() {
    if (endTryIfLineDown()) return;
    if (timedOut()) {
        FErrorCode = ErrTimeoutAnswer;
        FState = psRetry;
        return;
    }
    if (!readByte()) {
        FIdle = true;
        return;
    }
    const Receive step = takeByte();
    logLine("TProtocol:Wait Start Rx");
    follow(step);
}

void TProtocol::stepRxBody() {
    if (endTryIfLineDown()) return;
    if (timedOut()) {
        FErrorCode = ErrTimeoutChar;
        FState = psRetry;
        return;
    }
    while (readByte()) {
        follow(takeByte());
        if (FState != psRxBody) return;
    }
}

void TProtocol::stepRxChecksum() {
    if (endTryIfLineDown()) return;
    if (timedOut()) {
        FErrorCode = ErrTimeoutChar;
        FState = psRetry;
        return;
    }
    // Bytes after the second checksum character are read in the same step
    // and kept; they change nothing.
    // A request that checks the answer's address leaves what follows an answer
    // on the line: it may be its own answer behind another controller's.
    Receive step = Receive::NeedMore;
    while ((step == Receive::NeedMore || !FCheckAddress) && readByte())
        step = takeByte();
    if (step == Receive::Complete) ++FStat.GoodAnswers;
    follow(step);
}

// The receive state that the answer so far calls for.
void TProtocol::follow(Receive step) {
    if (step == Receive::Complete && answerFromAnotherAddress()) {
        trace("[OTHER ADDRESS] Rx:", FReceiver.bytes(), FReceiver.length());
        FReceiver.reset();
        FState = psWaitStartRx;
        return;
    }
    switch (step) {
    case Receive::Complete: FState = psEnd; break;
    case Receive::Invalid:
        FErrorCode = FReceiver.rejection() == Rejection::Ignored ? ErrIgnored : ErrBadChecksum;
        FState = psRetry;
        break;
    case Receive::NeedMore: FState = receiveState(FReceiver.phase()); break;
    }
}

void TProtocol::stepRetry() {
    trace("[BAD] Rx:", FReceiver.bytes(), FReceiver.length());
    logLine("TProtocol:Retry");
    ++FRetryCount;
    ++FStat.Retries;
    ++FStat.Errors;
    FState = psTx;
}

void TProtocol::stepEnd() {
    logLine("TProtocol:End");
    if (FErrorCode == ErrNone) {
        ++FStat.OkRequests;
        trace("Rx:", FReceiver.bytes(), FReceiver.length());
        {
            std::lock_guard lock(FAnswerLock);
            FTxLen = decodeAnswer(FReceiver.bytes(), FAnswer, FTxBuf, logLine);
        }
        if (FTxLen != 0) _ComWriteStr(FPort, FTxBuf, FTxLen);
    }
    finishStatus();
    postDone();
    storeDone(FStat, 1);
    FSuspendRequest.store(true);
    FRequestPending.store(false, std::memory_order_release);
    FRequestCode = ReqNone;
    FState = psWaitStart;
    logLine("");
}

void TProtocol::finishStatus() {
    FStat.LastError = FErrorCode;
    std::memset(FStat.ErrorText, 0, sizeof FStat.ErrorText);
    std::memset(FStat.Reserved1, 0, sizeof FStat.Reserved1);
    std::memset(FStat.Reserved2, 0, sizeof FStat.Reserved2);
    if (FErrorCode == ErrPortUnusable) {
        std::memcpy(FStat.ErrorText, FPortText, sizeof FStat.ErrorText);
        return;
    }
    const char* text = errorText(FErrorCode);
    std::memcpy(FStat.ErrorText, text, std::strlen(text));
}

// Repeated until the window takes it; a window that never does cannot hold
// up the end of the thread.
void TProtocol::postDone() {
    for (;;) {
        const WindowHandle window = FWindow.load();
        if (window == 0 || FTerminated.load()) return;
        if (postMessage(window, MsgRequestDone, FRequestCode, 0)) return;
        std::this_thread::sleep_for(RepostPause);
    }
}

// Where the thread would sleep 5 ms turn after turn (no byte waiting before
// the answer) or poll without pause (inside a data answer), it waits on the
// line instead: it goes on as soon as a byte arrives, and never waits past the
// deadline, which the next turn then finds expired. A flag the client raises
// (terminate, suspend, new settings, reset) ends the wait at once.
void TProtocol::pauseForInput() {
    const bool receiving = FState == psRxBody || FState == psRxChecksum;
    if (!FIdle && !receiving) return;
    if (FRxTaken < FRxRead) return; // bytes read and not yet taken
    FIdle = false;
    // Waiting for the port, the thread wakes at the end of the try, for the
    // next attempt on a busy port, or when the serial library sees the
    // device's folders change (and then for an attempt soon after).
    const std::uint64_t until =
        FLineUp || !FWakeToOpen ? FDeadline : std::min(FDeadline, FNextOpen);
    if (until <= FNow) return;
    const std::uint8_t port = FPort;
    FWaitPort.store(port);
    if (flagRaised()) return;
    const std::uint64_t ms = (until - FNow + UnitsPerMs - 1) / UnitsPerMs;
    if (_ComWaitInput(port, static_cast<std::int32_t>(ms)) == DeviceChanged && !FLineUp) {
        FNextOpen = std::min(FNextOpen, FLastOpen + ReopenPeriod);
        FWakeToOpen = true;
    }
}

void TProtocol::suspendIfAsked() {
    if (!FSuspendRequest.exchange(false)) return;
    logLine("TProtocol:Suspend");
    FGate.sleepUnlessWoken();
}

void TProtocol::restartDeadline() {
    FDeadline = FNow + FTimeout;
}

std::uint8_t TProtocol::requestAddress() const {
    return FOwnAddress ? FReqAddress : FAppliedPAddr;
}

// A data answer carries the address of the controller that sent it after its
// STX; one-byte answers carry none.
bool TProtocol::answerFromAnotherAddress() const {
    if (!FCheckAddress) return false;
    const Buffer& rx = FReceiver.bytes();
    for (std::int16_t i = 0; i + 1 < std::min<std::int16_t>(FReceiver.length(), BufSize); ++i)
        if (rx[i] == 0x02) return rx[i + 1] != static_cast<std::uint8_t>(requestAddress() + 0x30);
    return false;
}

bool TProtocol::readByte() {
    if (FRxTaken == FRxRead) {
        FRxTaken = 0;
        FRxRead = std::max<std::int32_t>(
            0, _ComReadStr(FPort, FRxBuffer, static_cast<std::int32_t>(sizeof FRxBuffer)));
        if (FRxRead == 0) return false;
    }
    FRxChar = FRxBuffer[FRxTaken++];
    return true;
}

// Hands the byte just read to the answer; a received byte also restarts the
// deadline.
Receive TProtocol::takeByte() {
    restartDeadline();
    return FReceiver.feed(FRxChar);
}

void TProtocol::trace(const char* label, const std::uint8_t* bytes, int count) const {
    char line[160];
    int length = std::snprintf(line, sizeof line, "Protocol:%s", label);
    const int shown = std::min(count, TraceBytes);
    for (int i = 0; i < shown; ++i)
        length += std::snprintf(line + length, sizeof line - length, "%02X ", bytes[i]);
    logFormat("Frame Len: %d %d", count, length);
    logLine(line);
}

} // namespace kvr::protocol
