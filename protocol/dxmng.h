#pragma once

// TProtocol: the worker thread of the protocol server. It runs one request at
// a time against the controller through the request machine (frame, answer
// byte by byte under its time-out, up to six transmissions, DLLStat's
// counters and result), keeps the port open, waits on the line, and tells
// the end of a request: the answer is copied out and Done set first, then the
// thread counts as asleep, and only then is the completion message posted,
// so that a client who hears of it finds the result final and its next
// request accepted.
//
// Threads: the constructor, the destructor and every public function are
// called by the client (the interface functions, which serialise their
// calls). The worker thread runs Execute() and nothing else. What both sides
// touch is an atomic, goes through the sleep gate's mutex or the answer lock,
// or, for Done, through loadDone/storeDone. The client writes the request
// block and code only while the worker sleeps with no request pending. The
// clock is read by the constructor and then by the worker thread alone, at
// the start of every turn.
//
// The port: while it is lost or cannot be opened, the worker opens it again
// with the current settings (COMn looked up afresh by the serial library) at
// most four times a second, during requests, sleeping in between: it tries
// when the serial library tells that it is worth it (the device's folders
// changed, a gateway's retry is due), and otherwise only every two seconds
// (a busy port: four times a second). A try finds
// it down, waits for it up to its time-out and then counts as failed with
// ErrPortUnusable. One log line tells each change of the port's state.

#include "kvr/clock.h"
#include "kvr/protocol/records.h"
#include "kvr/protocol/requestmachine.h"
#include "kvr/sleepgate.h"
#include "kvr/window.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kvr::protocol {

// The time in 100-ns units, from a clock that does not jump.
using TimeSource = std::function<std::uint64_t()>;

// The time of one character on the line (100-ns units) for the port's
// settings, and how long the line must stay quiet after a lone 0x00.
std::uint64_t charTime(unsigned baud, unsigned parity, unsigned bits, unsigned stop);
std::uint64_t nulQuiet(std::uint64_t charTime, std::uint32_t roundTripUs);

class TProtocol final : private RequestLine {
  public:
    // Creates the thread asleep and opens the default port (1, 9600, 2, 8, 2);
    // a port that leads to a gateway is opened by the thread at its first turn.
    // The completion message goes to whatever window holds at that moment.
    // Every deadline is measured on the clock now.
    explicit TProtocol(const std::atomic<WindowHandle>& window, TimeSource now = time100ns);
    // Terminates the thread, wakes it if it sleeps and waits for it to end,
    // then closes the port, so that its exclusive mark goes with it.
    ~TProtocol();

    TProtocol(const TProtocol&) = delete;
    TProtocol& operator=(const TProtocol&) = delete;

    bool asleep() const { return FGate.asleep(); }
    bool requestPending() const { return FRequestPending.load(std::memory_order_acquire); }
    // A request would be accepted now: none pending and the thread asleep.
    bool acceptsRequest() const { return !requestPending() && asleep(); }

    // Stores an accepted request (block may be null for codes 1..6) and wakes
    // the thread. Call only when acceptsRequest() holds. An order gives the
    // request its own address, tries, time-out and address check; without
    // one it goes to the configured address with the server's own.
    void startRequest(std::uint8_t code, const DataBlock* block,
                      const AddressedRequest* order = nullptr);

    void wake() { FGate.wake(); }
    void setComParams(std::uint8_t port, std::uint16_t baud, std::uint8_t par, std::uint8_t bits,
                      std::uint8_t stop);
    void setConfig(std::uint8_t address) { FPAddr.store(address); }
    void resetStat();
    void suspend();
    // Terminates an awake thread and waits for it; an asleep one is left alone.
    void end();

    DLLStat* stat() { return &FStat; }
    // Any thread: the port's state as the worker saw it last.
    LineStatus lineStatus() const;
    void copyAnswer(DataBlock& out) const;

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
    void postDone(std::uint8_t code);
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
    std::atomic<bool> FReopen{false};
    std::atomic<std::uint8_t> FPort{1};
    std::uint8_t FOpenPort = 1;
    std::atomic<std::uint16_t> FBaud{9600};
    std::atomic<std::uint8_t> FPar{2};
    std::atomic<std::uint8_t> FBits{8};
    std::atomic<std::uint8_t> FStop{2};
    std::uint8_t FAppliedPAddr = 0;
    std::atomic<bool> FRequestPending{false};
    std::atomic<bool> FSuspendRequest{false};
    std::atomic<std::uint8_t> FPAddr{0};
    // The request as the client gave it: its code, its values and what an
    // AddressedRequest asks beyond them (tries and time-out 0: the server's).
    std::uint8_t FRequestCode = 0;
    DataBlock FRequest{};
    bool FOwnAddress = false;
    std::uint8_t FReqAddress = 0;
    std::uint8_t FTries = 0;
    std::uint16_t FTimeoutMs = 0;
    std::uint32_t FRoundTripUs = 0; // the open port's network round trip (a gateway)
    bool FCheckAddress = false;
    // The code of the request whose result is final, until it has been told.
    std::uint8_t FDoneCode = 0;
    // Bytes read from the port in one call and not yet taken: one system
    // call for what arrived together, not one a byte.
    std::uint8_t FRxBuffer[256] = {};
    std::int32_t FRxTaken = 0;
    std::int32_t FRxRead = 0;
    DataBlock FAnswer{};
    DLLStat FStat{};
    std::atomic<bool> FResetStat{false};
    TRequestMachine FMachine;
    // The port the thread waits on for input, so that the client can cut the
    // wait short when it raises a flag.
    std::atomic<std::uint8_t> FWaitPort{1};
    // The port as the worker sees it (worker thread), when to try to open it
    // next, and what it last told of it (under FLineLock for the client).
    bool FLineUp = true;
    std::uint8_t FLineCause = 0;
    mutable std::mutex FLineLock;
    LineStatus FLine;

    // The thread itself: its clock, sleep gate, terminate flag and the window
    // that receives the completion message.
    const TimeSource FClock;
    const std::atomic<WindowHandle>& FWindow;
    mutable std::mutex FAnswerLock;
    SleepGate FGate{true};
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

} // namespace kvr::protocol
