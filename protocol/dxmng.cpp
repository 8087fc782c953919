#include "dxmng.h"

#include "jotbox.h"
#include "kvr/comdevice.h"
#include "kvr/portaccess.h"
#include "kvr/progdir.h"
#include "kvr/protocol/tracelink.h"
#include "kvr/serial/porttable.h"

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

void logLine(const char* text) {
    _JOTBOXSendString(text);
}

// The steps and frames of every request: our log service writes them at
// level 1 and above; one without a trace function gets them as every line.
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

namespace {

std::mutex exportedLock;
std::shared_ptr<TProtocol> exported;

} // namespace

std::shared_ptr<TProtocol> exportedServer() {
    std::lock_guard lock(exportedLock);
    return exported;
}

void setExportedServer(std::shared_ptr<TProtocol> server) {
    std::lock_guard lock(exportedLock);
    exported = std::move(server);
}

PortSource tablePorts() {
    return [](std::uint8_t com) -> std::shared_ptr<serial::ESerialPort> {
        return com < serial::PortCount ? serial::tablePort(com) : nullptr;
    };
}

PortSource ownPort() {
    auto port = std::make_shared<serial::ESerialPort>();
    return [port](std::uint8_t) { return port; };
}

const char* requestLabel(const Request& request) {
    static const char* const labels[] = {
        "DXIF:DXLNKSendReq",   "DXIF:DXLNKVersionReq", "DXIF:DXLNKEnqReq",
        "DXIF:DXLNKEnq5Req",   "DXIF:DXLNKForceReq",   "DXIF:DXLNKForce1Req",
        "DXIF:DXLNKForce2Req", "DXIF:DXLNKSndOneReq",  "DXIF:DXLNKSndPacketReq",
    };
    if (!request.serverTerms() || request.code >= std::size(labels)) return labels[0];
    return labels[request.code];
}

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

TProtocol::TProtocol(PortSource ports, TimeSource now)
    : FNow(now()), FPorts(std::move(ports)), FMachine(FStat, *this, logLine, traceLine),
      FClock(std::move(now)) {
    FLine.Port = FOpenPort;
    usePort(FOpenPort);
    FThread = std::thread([this] { run(); });
    // A gateway's name lookup and connect can take seconds: its port is
    // opened by the thread at its first turn, not here on the client's.
    const ComEntry entry = lookupCom(FPort, deviceDirFromEnvironment(), programDirectory());
    if (entry.gateway) {
        FReopen.store(true);
        logLine("TProtocol:Protocol created");
    } else if (FLinePort && FLinePort->Open(FPort, {FBaud, FPar, FBits, FStop}) != 0) {
        logLine("TProtocol:Protocol created");
    } else {
        logLine("TProtocol:ERROR OPEN PORT");
    }
}

TProtocol::~TProtocol() {
    terminate();
}

// The port for COM number port becomes the thread's (before the thread runs,
// or on the thread).
void TProtocol::usePort(std::uint8_t port) {
    FLinePort = FPorts ? FPorts(port) : nullptr;
    if (FLinePort && std::find(FHeldPorts.begin(), FHeldPorts.end(), FLinePort) == FHeldPorts.end())
        FHeldPorts.push_back(FLinePort);
    FWaitPort.store(FLinePort.get());
}

bool TProtocol::submit(const Request& request, ResultHandler done, const char* label,
                       bool toConfigured) {
    if (request.code < ReqVersion || request.code > ReqSndPacket) return false;
    if (request.code == ReqSndPacket && request.block.Count > BlockValues) return false;
    std::lock_guard lock(FSubmitLock);
    if (FTerminated.load() || !acceptsRequest()) return false;
    traceLine(label ? label : requestLabel(request));
    FRequest = request;
    FToConfigured = toConfigured;
    FDone = std::move(done);
    FRequestPending.store(true, std::memory_order_release);
    FGate.wake();
    return true;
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
    if (serial::ESerialPort* port = FWaitPort.load()) port->breakWait();
}

bool TProtocol::flagRaised() const {
    return FTerminated.load() || FSuspendRequest.load() || FReopen.load() || FResetStat.load();
}

void TProtocol::end() {
    if (!asleep()) terminate();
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
    if (FLinePort) FLinePort->Close();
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
    if (starting && next.code != ReqNone) FGoodAtStart = FStat.GoodAnswers;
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
    if (FLinePort) FLinePort->Close();
    FOpenPort = static_cast<std::uint8_t>(port);
    usePort(FOpenPort);
    if (readyToOpen() && FLinePort)
        FLinePort->Open(static_cast<std::uint8_t>(port),
                        {static_cast<std::uint16_t>(baud), static_cast<std::uint8_t>(par),
                         static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(stop)});
    logFormat("Port:[%u] Baud:[%u] Par:[%u] Bits:[%u] Stop:[%u]", port, baud, par, bits, stop);
}

// A port that is not open is opened again when the serial library says that
// a try is due (it keeps the schedule: soon for a busy device or a gateway,
// at once after news of the device, else every second).
void TProtocol::keepLine() {
    ComLineInfo line = lineInfo();
    if (!line.open && line.retryDue && readyToOpen()) {
        FLinePort->Open(FOpenPort, {FBaud, FPar, FBits, FStop});
        line = lineInfo();
    }
    FRoundTripUs = line.open ? line.roundTripUs : 0;
    noteLine(line.open, line.cause, line.group);
}

// The port's state under its lock, without a copy of its texts.
ComLineInfo TProtocol::lineInfo() const {
    ComLineInfo info;
    if (!FLinePort) return info;
    FLinePort->lookAtLine([&info](const serial::LineInfo& line) {
        info.open = line.state == serial::LineState::Open;
        info.retryDue = !info.open && std::chrono::steady_clock::now() >= line.retryAt;
        info.cause = static_cast<std::uint8_t>(line.cause);
        info.roundTripUs = line.roundTripUs;
        const std::size_t n = std::min(line.group.size(), sizeof info.group - 1);
        std::memcpy(info.group, line.group.data(), n);
        info.group[n] = '\0';
    });
    return info;
}

// An open may wait (a gateway's connect and acknowledges), and a flag the
// client raises ends that wait through the port's waker. A break left from
// before is taken first and the flags are looked at after, so that none is
// missed and none cuts the open short for nothing.
bool TProtocol::readyToOpen() {
    if (!FLinePort) return false;
    FWaitPort.store(FLinePort.get());
    FLinePort->waitInput(0);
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
    if (!FRequestPending.load(std::memory_order_acquire)) return order;
    order.code = FRequest.code;
    order.address = FToConfigured ? FAppliedPAddr : FRequest.address;
    if (FRequest.tries != 0) order.tries = FRequest.tries;
    // A time-out of its own is short (a scan's): through a gateway it also
    // waits the network's round trip, which the line's time does not hold.
    if (FRequest.timeoutMs != 0)
        order.timeout = FRequest.timeoutMs * UnitsPerMs + FRoundTripUs * UnitsPerMs / 1000;
    order.checkAddress = FRequest.checkAddress;
    order.block = FRequest.block;
    order.charTime = charTime(FBaud, FPar, FBits, FStop);
    order.nulQuiet = nulQuiet(order.charTime, FRoundTripUs);
    return order;
}

// The result is final: the result sink has it, the server takes the next
// request, and the request's handler is told once the thread counts as
// asleep (suspendIfAsked), so that a handler finds its next request
// accepted.
void TProtocol::endRequest() {
    Result result;
    result.code = FRequest.code;
    result.address = FToConfigured ? FAppliedPAddr : FRequest.address;
    result.error = FStat.LastError;
    result.text.assign(FStat.ErrorText, strnlen(FStat.ErrorText, sizeof FStat.ErrorText));
    result.answer = FMachine.answer();
    // A reset of the counters during the request counts from zero.
    const std::uint32_t good = FStat.GoodAnswers;
    result.dataAnswers = good >= FGoodAtStart ? good - FGoodAtStart : good;
    result.endedAt = FNow;
    result.line = lineStatus();
    if (FResultSink) FResultSink(result);
    FResult = std::move(result);
    FTell = std::move(FDone);
    FDone = nullptr;
    FSuspendRequest.store(true);
    FRequestPending.store(false, std::memory_order_release);
    traceLine("");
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
    // the try or when the port says that the next open is due.
    const std::uint64_t until = FMachine.deadline();
    if (until <= FNow) return;
    FWaitPort.store(FLinePort.get());
    if (flagRaised()) return;
    const std::uint64_t ms = (until - FNow + UnitsPerMs - 1) / UnitsPerMs;
    if (FLinePort)
        FLinePort->waitInput(static_cast<std::int32_t>(ms));
    else
        serial::backend::idleWait(-1, static_cast<std::int32_t>(ms));
}

void TProtocol::suspendIfAsked() {
    if (!FSuspendRequest.exchange(false)) return;
    traceLine("TProtocol:Suspend");
    ResultHandler tell = std::exchange(FTell, nullptr);
    if (!tell) {
        FGate.sleepUnlessWoken();
        return;
    }
    const Result result = std::move(FResult);
    FGate.sleepUnlessWoken([&tell, &result] { tell(result); });
}

bool TProtocol::readByte(std::uint8_t& byte) {
    if (FRxTaken == FRxRead) {
        FRxTaken = 0;
        FRxRead =
            FLinePort
                ? std::max<std::int32_t>(
                      0, FLinePort->Read(FRxBuffer, static_cast<std::int32_t>(sizeof FRxBuffer)))
                : 0;
        if (FRxRead == 0) return false;
    }
    byte = FRxBuffer[FRxTaken++];
    return true;
}

void TProtocol::write(const std::uint8_t* bytes, std::int16_t count) {
    if (FLinePort) FLinePort->Write(bytes, count);
}

void TProtocol::failedTryText(char* text, std::size_t size) {
    std::lock_guard lock(FLineLock);
    FLine.TryCause = FLineCause;
    portText(text, size, FOpenPort, FLineCause, FLine.Group);
}

} // namespace kvr::protocol
