#pragma once

// A copy of the installed program directory with the simulator linked as its
// COM1, and runs of the program in it without a display.

#include "simprocess.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvr::e2e {

struct ProgramRun {
    int exitCode = -1; // -1: killed after the time was up
    std::string err;
    std::string out;
};

class ProgramDir {
  public:
    ProgramDir();
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& relative) const { return dir_.file(relative); }

    // Starts the simulator on <dir>/dev/COM1 with the demo data set, its state
    // file in <dir>/state.txt and its trace in <dir>/sim.err; linked as another
    // COM port, its files are <dir>/state<com>.txt and <dir>/sim<com>.err.
    void startSimulator(const std::vector<std::string>& extra = {}, int com = 1);
    static std::string stateFile(int com = 1);
    // The simulators started so far, in order.
    simdriver::SimProcess& simulator(std::size_t index = 0) { return *sims_.at(index); }
    // Runs KVR630UI with the arguments, no display, no platform chosen and no
    // XDG_RUNTIME_DIR, as from a service.
    ProgramRun run(const std::vector<std::string>& args,
                   std::chrono::seconds within = std::chrono::seconds(60));
    // The same, started and left running; stop() sends it the signal and
    // waits for its end (killed when it does not end within the time).
    // inChild runs in the new process just before the program replaces it
    // (to set a resource limit, say).
    pid_t start(const std::vector<std::string>& args, const std::function<void()>& inChild = {});
    ProgramRun stop(pid_t pid, int signal, std::chrono::seconds within = std::chrono::seconds(60));

  private:
    simdriver::TempDir dir_;
    std::vector<std::unique_ptr<simdriver::SimProcess>> sims_;
};

} // namespace kvr::e2e
