// What the protocol server costs and how fast it turns round, against the
// controller simulator paced at 9600 baud 8E2, with the log service writing
// every line to a file:
//
//  1. processor time of this process per second of wall time while a client
//     loop like the operator program's (force 1, version, then enquiry 5
//     without end) polls the controller;
//  2. the same with a silent controller (every request times out);
//  3. the time from the last byte of an answer to the first byte of the next
//     request, seen on the line by a relay between the tool and the simulator.
//
// Beside the first figure it prints what the machine itself asks for the
// thread switches of a request: each request wakes a sleeping thread three
// times (the worker for the answer, the client for the completion, the worker
// for the next request), and a thread that does nothing but sleep and wake as
// often is measured in the same run.
//
// The client learns of the end of a request from the completion message.
//
//   bench_dxlnk [seconds per figure] [UI definition file]

#include "benchsupport.h"
#include "dxlnk.h"
#include "harness.h"
#include "jotbox.h"
#include "ptylink.h"
#include "simprocess.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using kvr::bench::cpuSeconds;
using kvr::bench::DoneWindow;
using kvr::bench::percentile;
using kvr::bench::switchPort;
using kvr::simdriver::Clock;
using kvr::simdriver::SimLine;
using kvr::simdriver::SimProcess;

namespace {

const std::vector<std::string> paced{"--line", "9600,E,8,2"};

// The operator program's side: one request at a time, repeated until taken.
class Client {
  public:
    explicit Client(DoneWindow& window) : window_(window) {}

    // One request from its submission to the taken result; false when the
    // time ran out first (the request may still be running then).
    bool request(std::uint8_t (*call)(), Clock::time_point until) {
        const long seen = window_.posts();
        while (call() == 0) {
            if (Clock::now() >= until) return false;
            std::this_thread::sleep_for(50us);
        }
        if (!window_.waitPast(seen, until)) return false;
        auto& stat = *_DXLNKGetDLLStatPtr();
        while (kvr::protocol::loadDone(stat) == 0)
            std::this_thread::sleep_for(20us);
        kvr::protocol::DataBlock answer;
        if (stat.LastError == 0) _DXLNKGetData(&answer);
        kvr::protocol::storeDone(stat, 0);
        ++done_;
        return true;
    }

    // Force 1, version, then enquiry 5 until the time is up.
    void poll(std::chrono::seconds length) {
        const auto until = Clock::now() + length;
        if (!request(_DXLNKForce1Req, until) || !request(_DXLNKVersionReq, until)) return;
        while (request(_DXLNKEnq5Req, until)) {
        }
    }

    long done() const { return done_; }

  private:
    DoneWindow& window_;
    long done_ = 0;
};

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Processor seconds per wall second of a thread that sleeps and wakes the
// given number of times a second, doing nothing else.
double wakeFloor(double wakesPerSecond, std::chrono::seconds length) {
    double share = 0;
    std::thread sleeper([&] {
        const auto period = std::chrono::nanoseconds(static_cast<long long>(1e9 / wakesPerSecond));
        const double cpu0 = threadCpuSeconds();
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < length) {
            next += period;
            std::this_thread::sleep_until(next);
        }
        share = (threadCpuSeconds() - cpu0) /
                std::chrono::duration<double>(Clock::now() - start).count();
    });
    sleeper.join();
    return share;
}

struct Share {
    double core;    // processor seconds per wall second
    double seconds; // of wall time
};

// Share of one core that this process used while the work ran.
template <typename Work> Share coreShare(Work work) {
    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    work();
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    return {(cpuSeconds() - cpu0) / wall, wall};
}

// Passes bytes between the tool's port and the simulator and notes, for each
// request, how long after the last byte of the previous answer it started.
class Relay {
  public:
    Relay(const std::string& dir, int comNumber, const std::string& simSlave)
        : tool_(dir, comNumber), sim_(simSlave), thread_([this] { run(); }) {}
    ~Relay() {
        stop_.store(true);
        thread_.join();
    }
    std::vector<double> samplesMs() {
        std::lock_guard lock(mutex_);
        return samples_;
    }

  private:
    void run() {
        pollfd fds[2] = {{tool_.master(), POLLIN, 0}, {sim_.fd(), POLLIN, 0}};
        while (!stop_.load()) {
            if (::poll(fds, 2, 20) <= 0) continue;
            if (fds[1].revents & POLLIN) fromSimulator();
            if (fds[0].revents & POLLIN) fromTool();
        }
    }
    void fromSimulator() {
        std::uint8_t buf[256];
        const ssize_t n = ::read(sim_.fd(), buf, sizeof buf);
        if (n <= 0) return;
        lastAnswerByte_ = Clock::now();
        tool_.writeMaster(kvr::test::Bytes(buf, buf + n));
        awaitingRequest_ = true;
    }
    void fromTool() {
        std::uint8_t buf[256];
        const ssize_t n = ::read(tool_.master(), buf, sizeof buf);
        if (n <= 0) return;
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n && awaitingRequest_; ++i) {
            if (buf[i] == kvr::protocol::ACK) continue;
            std::lock_guard lock(mutex_);
            samples_.push_back(
                std::chrono::duration<double, std::milli>(now - lastAnswerByte_).count());
            awaitingRequest_ = false;
        }
        sim_.write(kvr::simdriver::Bytes(buf, buf + n));
    }

    kvr::test::PtyLink tool_;
    SimLine sim_;
    std::mutex mutex_;
    std::vector<double> samples_;
    Clock::time_point lastAnswerByte_;
    bool awaitingRequest_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void printShare(const char* what, Share share, double goal, long requests) {
    const double perRequestUs = share.core * share.seconds / std::max(requests, 1L) * 1e6;
    std::printf("%s %.3f%% of one core (%ld requests ended, %.0f us each)\n"
                "    goal: at most %.1f%% of one core   ratio %.2f\n",
                what, share.core * 100, requests, perRequestUs, goal * 100, share.core / goal);
}

} // namespace

int main(int argc, char** argv) {
    const auto length = std::chrono::seconds(argc > 1 ? std::max(7, std::atoi(argv[1])) : 15);
    const std::string ui = argc > 2 ? argv[2] : KVR_EXAMPLE_UI;
    kvr::simdriver::TempDir dir;
    ::setenv("LINEDRV_DEVICE_DIR", dir.path().c_str(), 1);
    _JOTBOXCreate((dir.path() + "/").c_str(), "log", 0);
    _JOTBOXEnDisReq(1);
    const std::vector<std::string> common{"--ui", ui};

    auto simArgs = [&](const std::string& link, std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        if (!link.empty()) args.insert(args.end(), {"--link", dir.file(link)});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    SimProcess polled(simArgs("COM1", paced));
    SimProcess silent(simArgs("COM2", {"--fault", "silence:rate=1"}));
    SimProcess relayed(simArgs("", paced));

    DoneWindow window;
    _DXLNKSubscribe(kvr::handleOf(&window));
    _DXLNKProtocolCreate();
    switchPort(1);
    _DXLNKSetConfig(1);
    _DXLNKResetDLLStat();
    _DXLNKProtocolBegin();
    kvr::test::waitUntil([] { return _DXLNKIsProtocolBusy() == 0; }, 2000ms);

    std::printf("protocol server against kvr630sim paced at 9600 baud 8E2, %lld s per figure\n",
                static_cast<long long>(length.count()));
    Client polling(window);
    const Share pollingShare = coreShare([&] { polling.poll(length); });
    printShare("polling the controller:", pollingShare, 0.01, polling.done());
    const double requestsPerSecond = polling.done() / pollingShare.seconds;
    const double floor = wakeFloor(3 * requestsPerSecond, std::chrono::seconds(5));
    std::printf("    this machine: a thread that only sleeps and wakes 3 times a request\n"
                "    (%.0f times a second) uses %.3f%% of one core; polling / that = %.2f\n",
                3 * requestsPerSecond, floor * 100, pollingShare.core / floor);

    switchPort(2);
    Client waiting(window);
    const Share waitingShare = coreShare([&] { waiting.poll(length); });
    printShare("silent controller (every request times out):", waitingShare, 0.003, waiting.done());

    std::vector<double> samples;
    {
        Relay relay(dir.path(), 3, relayed.slavePath());
        switchPort(3);
        Client relayedClient(window);
        relayedClient.poll(length);
        samples = relay.samplesMs();
    }
    const double median = percentile(samples, 0.5);
    std::printf("last answer byte to next request: median %.3f ms, 95th percentile %.3f ms "
                "(%zu requests)\n    goal: median under 2 ms   ratio %.2f\n",
                median, percentile(samples, 0.95), samples.size(), median / 2.0);

    _DXLNKProtocolEnd();
    _DXLNKProtocolDestroy();
    _DXLNKUnsubscribe();
    _JOTBOXEnd();
    _JOTBOXDestroy();
    return 0;
}
