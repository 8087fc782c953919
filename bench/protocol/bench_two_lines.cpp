// Two lines polled at once by two protocol servers in one process, against
// one line alone: each line's request rate (goal at least 0.97 of its rate
// alone) and the process's processor time (goal at most 2.1 times that of
// one line alone). Two simulators at 9600 8E2 on two pseudo-terminals; each
// server polls from its results, the next request handed over by the
// handler of the last.
//
// usage: bench_two_lines [seconds per phase] [rounds]

#include "benchsupport.h"
#include "dxmng.h"
#include "kvr/protocol/request.h"
#include "simprocess.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kvr::protocol::Result;
using kvr::protocol::TProtocol;

struct Line {
    Line(std::uint8_t com) : server(kvr::protocol::ownPort()) {
        server.setComParams(com, 9600, 2, 8, 2);
        server.wake();
    }
    void start() {
        polling = true;
        next();
    }
    void stop() {
        polling = false;
        while (!server.acceptsRequest())
            std::this_thread::sleep_for(1ms);
    }
    void next() {
        if (!polling) return;
        while (!server.submit(kvr::protocol::requestTo(kvr::protocol::ReqEnq5, 1),
                              [this](const Result&) {
                                  ++done;
                                  next();
                              }))
            std::this_thread::sleep_for(1ms);
    }
    TProtocol server;
    std::atomic<bool> polling{false};
    std::atomic<long> done{0};
};

struct Phase {
    double rateA = 0, rateB = 0, cpu = 0;
};

Phase run(Line* a, Line* b, std::chrono::milliseconds length) {
    const long doneA = a ? a->done.load() : 0, doneB = b ? b->done.load() : 0;
    const double cpu0 = kvr::bench::cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (a) a->start();
    if (b) b->start();
    std::this_thread::sleep_for(length);
    if (a) a->stop();
    if (b) b->stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Phase p;
    p.cpu = kvr::bench::cpuSeconds() - cpu0;
    if (a) p.rateA = (a->done - doneA) / seconds;
    if (b) p.rateB = (b->done - doneB) / seconds;
    return p;
}

double median(std::vector<double> v) {
    return kvr::bench::percentile(std::move(v), 0.5);
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    kvr::simdriver::TempDir dir;
    ::setenv("LINEDRV_DEVICE_DIR", dir.path().c_str(), 1);
    auto sim = [&](const char* com) {
        return std::make_unique<kvr::simdriver::SimProcess>(std::vector<std::string>{
            "--ui", KVR_EXAMPLE_UI, "--link", dir.file(com), "--drift-ms", "0"});
    };
    auto simA = sim("COM1");
    auto simB = sim("COM2");
    Line a(1), b(2);
    std::this_thread::sleep_for(300ms);
    run(&a, &b, 1s); // the controllers' values sent once, the lines settled

    std::vector<double> aloneA, aloneB, aloneCpu, bothA, bothB, bothCpu;
    const auto length = std::chrono::milliseconds(seconds * 1000);
    for (int round = 0; round < rounds; ++round) {
        const Phase pa = run(&a, nullptr, length);
        const Phase pb = run(nullptr, &b, length);
        const Phase both = run(&a, &b, length);
        aloneA.push_back(pa.rateA);
        aloneB.push_back(pb.rateB);
        aloneCpu.push_back((pa.cpu + pb.cpu) / 2);
        bothA.push_back(both.rateA);
        bothB.push_back(both.rateB);
        bothCpu.push_back(both.cpu);
        std::printf("round %d: alone %.1f and %.1f req/s, %.3f and %.3f s of processor; "
                    "together %.1f and %.1f req/s, %.3f s\n",
                    round + 1, pa.rateA, pb.rateB, pa.cpu, pb.cpu, both.rateA, both.rateB,
                    both.cpu);
    }
    const double ra = median(bothA) / median(aloneA);
    const double rb = median(bothB) / median(aloneB);
    const double cpu = median(bothCpu) / median(aloneCpu);
    std::printf("two lines at once: first line's rate %.3f of alone, second's %.3f (goal at "
                "least 0.97)\n",
                ra, rb);
    std::printf("two lines at once: processor time %.2f times one line alone (goal at most "
                "2.1)\n",
                cpu);
    return ra >= 0.97 && rb >= 0.97 && cpu <= 2.1 ? 0 : 1;
}
