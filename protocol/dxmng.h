#pragma once

// TProtocol: the protocol server of one line. Its worker thread runs one
// request at a time against a controller through the request machine
// (frame, answer byte by byte under its time-out, up to six transmissions,
// the status block's counters and result) on the port it holds, keeps the
// port open and waits on the line. A program makes as many as it has lines;
// the exported interface works on one of them.
//
// A request comes in as one value together with what to do with its result
// (submit). When it has ended, the result is one value: the result sink (the
// exported interface's status block) gets it first, then the thread counts
// as asleep and takes the next request, and only then is the request's own
// handler called with it, so that a handler may hand over the next request
// at once.
//
// Threads: the constructor, the destructor and every public function are
// called by clients (one at a time: the exported functions serialise their
// calls, a program binding has its own thread); submit may come from the
// handler on the worker thread as well. The worker thread runs Execute() and
// nothing else. What both sides touch is an atomic, goes through the sleep
// gate's mutex, the submit lock or the line lock. The client writes the
// request only while the worker sleeps with no request pending. The clock is
// read by the constructor and then by the worker thread alone, at the start
// of every turn.
//
// The port: while it is lost or cannot be opened, the worker opens it again
// with the current settings (COMn looked up afresh) at most four times a
// second, during requests, sleeping in between: it tries when the port tells
// that it is worth it (the device's folders changed, a gateway's retry is
// due), and otherwise only every two seconds (a busy port: four times a
// second). A try finds it down, waits for it up to its time-out and then
// counts as failed with ErrPortUnusable. One log line tells each change of
// the port's state.

#include "kvr/clock.h"
#include "kvr/protocol/records.h"
#include "kvr/protocol/request.h"
#include "kvr/protocol/requestmachine.h"
#include "kvr/serial/serialport.h"
#include "kvr/sleepgate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kvr::protocol {

// The time in 100-ns units, from a clock that does not jump.
using TimeSource = std::function<std::uint64_t()>;

// The time of one character on the line (100-ns units) for the port's
// settings, and how long the line must stay quiet after a lone 0x00.
std::uint64_t charTime(unsigned baud, unsigned parity, unsigned bits, unsigned stop);
std::uint64_t nulQuiet(std::uint64_t charTime, std::uint32_t roundTripUs);

// Where a server finds the port for a COM number: the serial library's
// table (the exported interface's server, so that the library's exported
// calls and its traffic monitor see the traffic), or one port of the
// server's own (a program with several lines). nullptr: no such port.
using PortSource = std::function<std::shared_ptr<serial::ESerialPort>(std::uint8_t com)>;
PortSource tablePorts();
PortSource ownPort();

// The trace line of a request, as the exported call that takes it names it:
// "DXIF:DXLNKEnq5Req" for a request on the server's terms, else
// "DXIF:DXLNKSendReq".
const char* requestLabel(const Request& request);

// What the server needs to know of its port at each turn.
struct ComLineInfo {
    bool open = false;
    bool retryDue = false;
    std::uint8_t cause = 0;
    std::uint32_t roundTripUs = 0;
    char group[64] = {};
};

class TProtocol final : private RequestLine {
  public:
    // Creates the thread asleep and opens the default port (1, 9600, 2, 8, 2)
    // from ports; a port that leads to a gateway is opened by the thread at
    // its first turn. Every deadline is measured on the clock now.
    explicit TProtocol(PortSource ports, TimeSource now = time100ns);
    // Terminates the thread, wakes it if it sleeps and waits for it to end,
    // then closes the port, so that its exclusive mark goes with it.
    ~TProtocol();

    TProtocol(const TProtocol&) = delete;
    TProtocol& operator=(const TProtocol&) = delete;

    bool asleep() const { return FGate.asleep(); }
    bool requestPending() const { return FRequestPending.load(std::memory_order_acquire); }
    // A request would be accepted now: none pending and the thread asleep.
    bool acceptsRequest() const { return !requestPending() && asleep(); }

    // Hands a request over with what to do with its result, and wakes the
    // thread: true when it was taken (a request would be accepted now and its
    // code is one of ReqVersion to ReqSndPacket, a packet of at most
    // BlockValues values); done is then called once with its result. label is
    // the request's trace line (none: requestLabel). With toConfigured the
    // request goes to the address of setConfig as the thread applies it, not
    // to its own (the exported calls of one code each).
    bool submit(const Request& request, ResultHandler done, const char* label = nullptr,
                bool toConfigured = false);
    // Every result before its handler, on the worker thread, before the
    // thread takes the next request: where the exported interface fills its
    // status block. Set before the first request.
    void setResultSink(ResultHandler sink) { FResultSink = std::move(sink); }
    // The thread is being terminated: a handler that cannot deliver at once
    // gives up.
    bool terminating() const { return FTerminated.load(); }

    void wake() { FGate.wake(); }
    void setComParams(std::uint8_t port, std::uint16_t baud, std::uint8_t par, std::uint8_t bits,
                      std::uint8_t stop);
    void setConfig(std::uint8_t address) { FPAddr.store(address); }
    void resetStat();
    void suspend();
    // Terminates an awake thread and waits for it; an asleep one is left alone.
    void end();
    // Terminates the thread whether it sleeps or not, waits for it and
    // closes the port: the server takes no request any more.
    void shutDown() { terminate(); }

    DLLStat* stat() { return &FStat; }
    // Any thread: the port's state as the worker saw it last.
    LineStatus lineStatus() const;

  private:
    void run();
    void Execute();
    void turn();
    void applyReopen();
    void applyAddress();
    void applyReset();
    void keepLine();
    bool readyToOpen();
    void noteLine(bool up, std::uint8_t cause, const char* group);
    RequestOrder order() const;
    void endRequest();
    void usePort(std::uint8_t port);
    ComLineInfo lineInfo() const;
    void pauseForInput();
    bool flagRaised() const;
    void breakWait();
    void suspendIfAsked();
    void terminate();

    // The line under the request machine: the open port.
    bool up() const override { return FLineUp; }
    bool readByte(std::uint8_t& byte) override;
    void write(const std::uint8_t* bytes, std::int16_t count) override;
    void failedTryText(char* text, std::size_t size) override;

    std::uint64_t FNow;
    const PortSource FPorts;
    std::atomic<bool> FReopen{false};
    std::atomic<std::uint8_t> FPort{1};
    std::uint8_t FOpenPort = 1;
    // The port the thread works on (worker thread, and the constructor), and
    // every port it has held, so that a wait that the client breaks is on a
    // port that still exists.
    std::shared_ptr<serial::ESerialPort> FLinePort;
    std::vector<std::shared_ptr<serial::ESerialPort>> FHeldPorts;
    std::atomic<std::uint16_t> FBaud{9600};
    std::atomic<std::uint8_t> FPar{2};
    std::atomic<std::uint8_t> FBits{8};
    std::atomic<std::uint8_t> FStop{2};
    std::uint8_t FAppliedPAddr = 0;
    std::atomic<bool> FRequestPending{false};
    std::atomic<bool> FSuspendRequest{false};
    std::atomic<std::uint8_t> FPAddr{0};
    // The request as the client handed it over, and what to do with its
    // result; written by submit only while the thread sleeps with none
    // pending.
    std::mutex FSubmitLock;
    Request FRequest{};
    bool FToConfigured = false;
    ResultHandler FDone;
    ResultHandler FResultSink;
    std::uint32_t FRoundTripUs = 0; // the open port's network round trip (a gateway)
    std::uint32_t FGoodAtStart = 0; // the status block's good answers as the request began
    // The result that is final, and its handler, until they have been told.
    Result FResult;
    ResultHandler FTell;
    // Bytes read from the port in one call and not yet taken: one system
    // call for what arrived together, not one a byte.
    std::uint8_t FRxBuffer[256] = {};
    std::int32_t FRxTaken = 0;
    std::int32_t FRxRead = 0;
    DLLStat FStat{};
    std::atomic<bool> FResetStat{false};
    TRequestMachine FMachine;
    // The port the thread waits on for input, so that the client can cut the
    // wait short when it raises a flag.
    std::atomic<serial::ESerialPort*> FWaitPort{nullptr};
    // The port as the worker sees it (worker thread), and what it last told
    // of it (under FLineLock for the client).
    bool FLineUp = true;
    std::uint8_t FLineCause = 0;
    mutable std::mutex FLineLock;
    LineStatus FLine;

    // The thread itself: its clock, sleep gate and terminate flag.
    const TimeSource FClock;
    SleepGate FGate{true};
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

// The server that the exported interface works on, from its create to its
// destroy (nullptr otherwise): a program that uses the interface talks to
// the same server through request values and results.
std::shared_ptr<TProtocol> exportedServer();
void setExportedServer(std::shared_ptr<TProtocol> server);

} // namespace kvr::protocol
