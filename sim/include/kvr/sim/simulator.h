#pragma once

// The simulator's event loop: one thread waits in ppoll(2) for request bytes,
// for the moment the next answer byte is due, for the plant's next step and
// for SIGINT/SIGTERM/SIGHUP, and does everything else in between.
//
// On standard output it announces the port, each line flushed at once:
//   "slave /dev/pts/N", "link PATH" (with --link), then "ready";
//   "gone" when the port vanishes, and the three lines again when it is back.

#include "kvr/sim/faults.h"
#include "kvr/sim/options.h"
#include "kvr/sim/ptyport.h"
#include "kvr/sim/responder.h"
#include "kvr/sim/variables.h"
#include "kvr/sim/wire.h"

#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace kvr::sim {

// One controller on the line: its memory, its side of the protocol and its
// state file. Every controller on the line has its own.
struct Controller {
    Controller(const ControllerSetup& setup, Variables& vars)
        : setup(setup), vars(vars), responder(vars, setup.address, setup.version) {}

    const ControllerSetup& setup;
    Variables& vars;
    Responder responder;
    std::uint64_t savedChanges = ~0ULL;
    bool stateWarned = false;
};

class Simulator {
  public:
    // vars holds one controller's variables per entry of options.controllers,
    // in the same order; both outlive the simulator.
    Simulator(const Options& options, std::vector<Variables>& vars);

    // Runs until a signal ends it; returns the exit code. Throws
    // std::runtime_error when the port cannot be opened.
    int run();

  private:
    using Clock = std::chrono::steady_clock;
    struct Due {
        std::uint8_t byte;
        Clock::time_point at;
    };

    void openPort();
    void vanish(Clock::time_point now, const FaultRule& fault);
    void readInput(Clock::time_point now);
    void onByte(std::uint8_t byte, Clock::time_point arrived);
    void onFrame(const Bytes& frame, Clock::time_point now);
    void answer(Controller& c, const Request& request, Clock::time_point now);
    void send(const Transmission& t, Clock::time_point now, const std::string& note);
    void flushOutput(Clock::time_point now);
    void dropOutput(const char* why);
    void timers(Clock::time_point now);
    Clock::time_point nextWake() const;
    void saveState(Controller& c);
    Controller* controllerAt(std::uint8_t address);
    // "#N", and on a bus "#N @ADDRESS", for the trace.
    std::string requestTag(const Controller& c) const;

    const Options& options_;
    std::vector<Controller> controllers_;
    // The controller whose answer the master's next ACK is for: the one that
    // took the last request.
    Controller* lastAsked_ = nullptr;
    FaultPlan faults_;
    PtyPort port_;
    RequestReader reader_;
    std::mt19937 plantRng_;
    std::deque<Due> output_;
    bool outputBlocked_ = false;
    unsigned requestNo_ = 0;
    Clock::time_point lastByte_{};
    Clock::time_point requestWire_{}; // when the last request byte came off the line
    Clock::time_point nextDrift_ = Clock::time_point::max();
    Clock::time_point portBack_ = Clock::time_point::max();
};

} // namespace kvr::sim
