// The line in the field, against the controller simulator whose port vanishes
// now and then (fault vanish: the pseudo-terminal is closed, and a new one
// comes back under the same link after 1.5 s), while a client loop like the
// operator program's polls the controller:
//
//  1. time from the hang-up (the simulator's "gone") to the slot marked lost;
//  2. time from the device's return (the simulator's "ready") to the first
//     request written to it;
//  3. processor time of this process while the device is gone, against the
//     same process polling a silent controller (the idle line: every request
//     waits out its time-outs) measured in the same run.
//
//   bench_line [outages] [UI definition file]

#include "benchsupport.h"
#include "dxlnk.h"
#include "harness.h"
#include "jotbox.h"
#include "linedrv.h"
#include "simprocess.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kvr::bench::cpuSeconds;
using kvr::bench::DoneWindow;
using kvr::bench::percentile;
using kvr::bench::switchPort;
using kvr::simdriver::Clock;
using kvr::simdriver::SimProcess;

namespace {

// Force 1, version, then enquiry 5 until told to stop, as the operator
// program does; a failed request starts again with force 1.
class ClientLoop {
  public:
    explicit ClientLoop(DoneWindow& window) : window_(window), thread_([this] { run(); }) {}
    ~ClientLoop() {
        stop_ = true;
        thread_.join();
    }

  private:
    bool request(std::uint8_t (*call)()) {
        const long seen = window_.posts();
        while (call() == 0) {
            if (stop_) return false;
            std::this_thread::sleep_for(50us);
        }
        while (!window_.waitPast(seen, Clock::now() + 100ms))
            if (stop_) return false;
        auto& stat = *_DXLNKGetDLLStatPtr();
        while (kvr::protocol::loadDone(stat) == 0)
            std::this_thread::sleep_for(20us);
        const bool ok = stat.LastError == 0;
        kvr::protocol::storeDone(stat, 0);
        return ok;
    }
    void run() {
        while (!stop_) {
            if (!request(_DXLNKForce1Req) || !request(_DXLNKVersionReq)) continue;
            while (!stop_ && request(_DXLNKEnq5Req)) {
            }
        }
    }

    DoneWindow& window_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::int32_t lineState(int port) {
    ComLineState state{};
    _ComGetLineState(static_cast<std::int16_t>(port), &state);
    return state.State;
}

std::uint32_t txFrames() {
    return std::atomic_ref<std::uint32_t>(_DXLNKGetDLLStatPtr()->TxFrames).load();
}

// Waits in steps of 100 us until the condition holds; false after limit.
template <typename Condition> bool await(Condition condition, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

struct Figures {
    std::vector<double> lostMs, backMs;
    double goneCpu = 0, goneSeconds = 0;
};

Figures outages(SimProcess& sim, int rounds) {
    Figures f;
    for (int i = 0; i < rounds; ++i) {
        if (!sim.waitFor("gone", 60s)) break;
        const auto gone = Clock::now();
        if (!await([] { return lineState(1) != 1; }, 5s)) break;
        f.lostMs.push_back(ms(Clock::now() - gone));
        const double cpu0 = cpuSeconds();
        const auto wall0 = Clock::now();
        if (!sim.waitFor("ready", 10s)) break;
        const auto ready = Clock::now();
        f.goneCpu += cpuSeconds() - cpu0;
        f.goneSeconds += std::chrono::duration<double>(ready - wall0).count();
        const std::uint32_t before = txFrames();
        if (!await([before] { return txFrames() != before; }, 10s)) break;
        f.backMs.push_back(ms(Clock::now() - ready));
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string ui = argc > 2 ? argv[2] : KVR_EXAMPLE_UI;
    kvr::simdriver::TempDir dir;
    ::setenv("LINEDRV_DEVICE_DIR", dir.path().c_str(), 1);
    _JOTBOXCreate((dir.path() + "/").c_str(), "log", 0);
    _JOTBOXEnDisReq(1);
    SimProcess vanishing({"--ui", ui, "--link", dir.file("COM1"), "--drift-ms", "0", "--fault",
                          "vanish:rate=0.01,ms=1500"});
    SimProcess silent(
        {"--ui", ui, "--link", dir.file("COM2"), "--drift-ms", "0", "--fault", "silence:rate=1"});

    DoneWindow window;
    _DXLNKSubscribe(kvr::handleOf(&window));
    _DXLNKProtocolCreate();
    switchPort(1);
    _DXLNKSetConfig(1);
    _DXLNKResetDLLStat();
    _DXLNKProtocolBegin();
    kvr::test::waitUntil([] { return _DXLNKIsProtocolBusy() == 0; }, 2000ms);

    std::printf("the line across outages of kvr630sim's port (1.5 s each), %d outages\n", rounds);
    Figures f;
    double idleCore = 0;
    {
        ClientLoop client(window);
        f = outages(vanishing, rounds);
        switchPort(2);
        std::this_thread::sleep_for(1s);
        const double cpu0 = cpuSeconds();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(5s);
        idleCore =
            (cpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - wall0).count();
    }
    const double lostMax =
        f.lostMs.empty() ? 0 : *std::max_element(f.lostMs.begin(), f.lostMs.end());
    std::printf("hang-up to slot marked lost: median %.2f ms, max %.2f ms (%zu outages)\n"
                "    goal: at most 100 ms   ratio (max) %.3f\n",
                percentile(f.lostMs, 0.5), lostMax, f.lostMs.size(), lostMax / 100.0);
    const double backMax =
        f.backMs.empty() ? 0 : *std::max_element(f.backMs.begin(), f.backMs.end());
    const double backMedian = percentile(f.backMs, 0.5);
    std::printf("device back to the first request: median %.1f ms, max %.1f ms (%zu returns)\n"
                "    goal: at most 2000 ms, median at most 600 ms   ratios %.3f, %.3f\n",
                backMedian, backMax, f.backMs.size(), backMax / 2000.0, backMedian / 600.0);
    const double goneCore = f.goneSeconds > 0 ? f.goneCpu / f.goneSeconds : 0;
    std::printf("processor while the device is gone: %.3f%% of one core (%.1f s)\n"
                "    idle line (silent controller, every request times out): %.3f%% of one core\n"
                "    goal: no more than the idle line   ratio %.2f\n",
                goneCore * 100, f.goneSeconds, idleCore * 100,
                idleCore > 0 ? goneCore / idleCore : 0.0);

    _DXLNKProtocolEnd();
    _DXLNKProtocolDestroy();
    _DXLNKUnsubscribe();
    _JOTBOXEnd();
    _JOTBOXDestroy();
    return 0;
}
