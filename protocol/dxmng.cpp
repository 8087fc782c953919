#include "dxmng.h"

#include "jotbox.h"
#include "kvr/comdevice.h"
#include "kvr/portaccess.h"
#include "kvr/progdir.h"
#include "kvr/protocol/tracelink.h"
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

constexpr auto RepostPause = std::chrono::milliseconds(1);
constexpr std::int32_t LineOpen = 1; // ComLineState::State of an open port

void logLine(const char* text) {
    _JOTBOXSendString(text);
}

// The steps and frames of every request: written at log level 1 and above.
void traceLine(const char* text) {
    sendTrace(text);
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
    case PortCause::GatewayRefused: return "GATEWAY REFUSED THE CONNECTION";
    case PortCause::GatewayUnreachable: return "GATEWAY UNREACHABLE";
    case PortCause::GatewayTimedOut: return "GATEWAY DOES NOT ANSWER (TIMED OUT)";
    case PortCause::GatewayNameNotFound: return "GATEWAY NAME NOT FOUND";
    case PortCause::GatewayLost: return "CONNECTION TO THE GATEWAY LOST";
    case PortCause::SettingsUnconfirmed: return "LINE SETTINGS NOT ACKNOWLEDGED BY THE GATEWAY";
    case PortCause::None: break;
    }
    return errorText(ErrPortUnusable);
}

// "COM1: BUSY, IN USE BY ANOTHER PROGRAM"; a missing permission names the
// group, a gateway's cause the gateway.
void portText(char* out, std::size_t size, unsigned port, std::uint8_t cause, const char* group) {
    const auto c = static_cast<PortCause>(cause);
    const bool named = (c == PortCause::NoPermission || isGatewayCause(c)) && group[0];
    std::snprintf(out, size, "COM%u: %s%s%s", port, causeText(cause), named ? " " : "",
                  named ? group : "");
}

} // namespace

std::uint64_t charTime(unsigned baud, unsigned parity, unsigned bits, unsigned stop) {
    // Start bit, data bits, parity bit and stop bits, in half bits for 1.5.
    const unsigned halfBits = 2 * (1 + bits + (parity != 0 ? 1 : 0)) + (stop == 0   ? 2
                                                                        : stop == 1 ? 3
                                                                                    : 4);
    const unsigned rate = baud != 0 ? baud : 9600;
    return (static_cast<std::uint64_t>(halfBits) * 1000 * UnitsPerMs + 2 * rate - 1) / (2 * rate);
}

// A controller sends its answer without a pause between characters, so a
// quiet of three characters after a lone 0x00 tells the answer "nothing"
// from noise at the turn of the line ahead of an answer. Below 2 ms the
// thread's wake-ups and the serial driver's latency would decide instead of
// the line. Through a gateway the bytes cross the network in packets: the
// round trip it measured is added, as the gap that packets of one answer
// may show.
std::uint64_t nulQuiet(std::uint64_t charTime, std::uint32_t roundTripUs) {
    const std::uint64_t line = std::max<std::uint64_t>(3 * charTime, 2 * UnitsPerMs);
    return line + static_cast<std::uint64_t>(roundTripUs) * UnitsPerMs / 1000;
}

TProtocol::TProtocol(const std::atomic<WindowHandle>& window, TimeSource now)
    : FNow(now()), FMachine(FStat, *this, logLine, traceLine), FClock(std::move(now)),
      FWindow(window) {
    FLine.Port = FOpenPort;
    FThread = std::thread([this] { run(); });
    // A gateway's name lookup and connect can take seconds: its port is
    // opened by the thread at its first turn, not here on the client's.
    const ComEntry entry = lookupCom(FPort, deviceDirFromEnvironment(), programDirectory());
    if (entry.gateway) {
        FReopen.store(true);
        logLine("TProtocol:Protocol created");
    } else if (_ComOpen(FPort, FBaud, FPar, FBits, FStop) != 0) {
        logLine("TProtocol:Protocol created");
    } else {
        logLine("TProtocol:ERROR OPEN PORT");
    }
}

TProtocol::~TProtocol() {
    terminate();
}

void TProtocol::startRequest(std::uint8_t code, const DataBlock* block,
                             const AddressedRequest* order) {
    if (block) FRequest = *block;
    FOwnAddress = order != nullptr;
    FReqAddress = order ? order->Address : 0;
    FTries = order ? order->Tries : 0;
    FTimeoutMs = order ? order->TimeoutMs : 0;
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
    const bool starting = FMachine.state() == psWaitStart;
    const RequestOrder next = starting ? order() : RequestOrder{};
    switch (FMachine.step(FNow, starting && next.code != ReqNone ? &next : nullptr)) {
    case TRequestMachine::Step::NoRequest:
        FSuspendRequest.store(true);
        FRequestPending.store(false, std::memory_order_release);
        break;
    case TRequestMachine::Step::Ended: endRequest(); break;
    case TRequestMachine::Step::Working: break;
    }
    pauseForInput();
    suspendIfAsked();
}

void TProtocol::applyReopen() {
    if (!FReopen.exchange(false)) return;
    FRxTaken = FRxRead = 0; // bytes of the port that is closed now
    const unsigned port = FPort, baud = FBaud, par = FPar, bits = FBits, stop = FStop;
    _ComClose(FOpenPort);
    FOpenPort = static_cast<std::uint8_t>(port);
    if (readyToOpen())
        _ComOpen(static_cast<std::uint8_t>(port), static_cast<std::uint16_t>(baud),
                 static_cast<std::uint8_t>(par), static_cast<std::uint8_t>(bits),
                 static_cast<std::uint8_t>(stop));
    logFormat("Port:[%u] Baud:[%u] Par:[%u] Bits:[%u] Stop:[%u]", port, baud, par, bits, stop);
}

// A port that is not open is opened again when the serial library says that
// a try is due (it keeps the schedule: soon for a busy device or a gateway,
// at once after news of the device, else every second).
void TProtocol::keepLine() {
    ComLineState line{};
    _ComGetLineState(FOpenPort, &line);
    if (line.State != LineOpen && line.RetryDue && readyToOpen()) {
        _ComOpen(FOpenPort, FBaud, FPar, FBits, FStop);
        _ComGetLineState(FOpenPort, &line);
    }
    FRoundTripUs = line.State == LineOpen ? static_cast<std::uint32_t>(line.RoundTripUs) : 0;
    noteLine(line.State == LineOpen, static_cast<std::uint8_t>(line.Cause), line.Group);
}

// An open may wait (a gateway's connect and acknowledges), and a flag the
// client raises ends that wait through the port's waker. A break left from
// before is taken first and the flags are looked at after, so that none is
// missed and none cuts the open short for nothing.
bool TProtocol::readyToOpen() {
    FWaitPort.store(FOpenPort);
    _ComWaitInput(FOpenPort, 0);
    return !FTerminated.load() && !FReopen.load();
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

// The request as the machine takes it when it starts; one without an
// address of its own goes to the address applied at the start of the turn.
RequestOrder TProtocol::order() const {
    RequestOrder order;
    order.code = FRequestCode;
    order.address = FOwnAddress ? FReqAddress : FAppliedPAddr;
    if (FTries != 0) order.tries = FTries;
    // A time-out of its own is short (a scan's): through a gateway it also
    // waits the network's round trip, which the line's time does not hold.
    if (FTimeoutMs != 0) order.timeout = FTimeoutMs * UnitsPerMs + FRoundTripUs * UnitsPerMs / 1000;
    order.checkAddress = FCheckAddress;
    order.block = FRequest;
    order.charTime = charTime(FBaud, FPar, FBits, FStop);
    order.nulQuiet = nulQuiet(order.charTime, FRoundTripUs);
    return order;
}

// The result is final: the answer is there to be copied, Done is set and the
// server takes the next request; the completion is told once the thread
// counts as asleep (suspendIfAsked), so that the client who hears of it
// finds the status final and its next request accepted.
void TProtocol::endRequest() {
    {
        std::lock_guard lock(FAnswerLock);
        FAnswer = FMachine.answer();
    }
    FDoneCode = FRequestCode;
    FRequestCode = ReqNone;
    storeDone(FStat, 1);
    FSuspendRequest.store(true);
    FRequestPending.store(false, std::memory_order_release);
    traceLine("");
}

// Repeated until the window takes it; a window that never does cannot hold
// up the end of the thread, nor the next request of a client who went on
// without the message.
void TProtocol::postDone(std::uint8_t code) {
    for (;;) {
        const WindowHandle window = FWindow.load();
        if (window == 0 || FTerminated.load() || requestPending()) return;
        if (postMessage(window, MsgRequestDone, code, 0)) return;
        std::this_thread::sleep_for(RepostPause);
    }
}

// Where the thread would sleep 5 ms turn after turn (no byte waiting before
// the answer) or poll without pause (inside a data answer), it waits on the
// line instead: it goes on as soon as a byte arrives, and never waits past the
// deadline, which the next turn then finds expired. A flag the client raises
// (terminate, suspend, new settings, reset) ends the wait at once.
void TProtocol::pauseForInput() {
    if (!FMachine.takeIdle() && !FMachine.receiving()) return;
    if (FRxTaken < FRxRead) return; // bytes read and not yet taken
    // Waiting for a port that is not usable, the thread wakes at the end of
    // the try or when the serial library says that the next open is due.
    const std::uint64_t until = FMachine.deadline();
    if (until <= FNow) return;
    const std::uint8_t port = FPort;
    FWaitPort.store(port);
    if (flagRaised()) return;
    const std::uint64_t ms = (until - FNow + UnitsPerMs - 1) / UnitsPerMs;
    _ComWaitInput(port, static_cast<std::int32_t>(ms));
}

void TProtocol::suspendIfAsked() {
    if (!FSuspendRequest.exchange(false)) return;
    traceLine("TProtocol:Suspend");
    const std::uint8_t done = std::exchange(FDoneCode, ReqNone);
    FGate.sleepUnlessWoken([this, done] {
        if (done != ReqNone) postDone(done);
    });
}

bool TProtocol::readByte(std::uint8_t& byte) {
    if (FRxTaken == FRxRead) {
        FRxTaken = 0;
        FRxRead = std::max<std::int32_t>(
            0, _ComReadStr(FPort, FRxBuffer, static_cast<std::int32_t>(sizeof FRxBuffer)));
        if (FRxRead == 0) return false;
    }
    byte = FRxBuffer[FRxTaken++];
    return true;
}

void TProtocol::write(const std::uint8_t* bytes, std::int16_t count) {
    _ComWriteStr(FPort, bytes, count);
}

void TProtocol::failedTryText(char* text, std::size_t size) {
    std::lock_guard lock(FLineLock);
    FLine.TryCause = FLineCause;
    portText(text, size, FOpenPort, FLineCause, FLine.Group);
}

} // namespace kvr::protocol
