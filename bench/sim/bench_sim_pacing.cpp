// Starts kvr630sim paced at 9600 baud 8E2 and measures how long an enquiry
// takes from the moment its request is written to the last byte of its
// 40-byte answer (eight analog values). On a real line the request's bytes
// and the answer's each take 12 bits / 9600 baud = 1.25 ms: 50 ms for the
// answer alone. The figure printed is the measured time over that wire time.
//
//   bench_sim_pacing [rounds] [BAUD,PARITY,BITS,STOP]

#include "kvr/protocol/frames.h"
#include "kvr/protocol/records.h"
#include "kvr/sim/linetiming.h"
#include "simprocess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kvr::simdriver;
using namespace kvr::protocol;

namespace {

std::string eightAnalogs() {
    std::string ui = "[PARAMETRI]\r\n";
    char line[96];
    for (int a = 1; a <= 8; ++a) {
        std::snprintf(line, sizeof line, "%-20s%-11s1   3   255 A   %d\r\n", "Valore", "u", a);
        ui += line;
    }
    return ui;
}

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One round: force 1, then the first enquiry answer, acknowledged.
double round(SimLine& line, std::size_t& length, std::size_t& requestLength) {
    line.exchange(ReqForce1);
    line.writeRequest(ReqEnq5, 1);
    const auto sent = Clock::now();
    const auto answer = line.readAnswer();
    if (!answer.complete) {
        std::fprintf(stderr, "bench_sim_pacing: incomplete answer\n");
        std::exit(1);
    }
    length = answer.bytes.size();
    std::uint8_t frame[BufSize];
    requestLength = static_cast<std::size_t>(buildFrame(ReqEnq5, 1, DataBlock{}, frame));
    line.decodeAndAck(answer.bytes);
    return millis(answer.at.back() - sent);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string settings = argc > 2 ? argv[2] : "9600,E,8,2";
    TempDir dir;
    writeFile(dir.file("UI.csv"), eightAnalogs());
    SimProcess sim({"--ui", dir.file("UI.csv"), "--link", dir.file("COM1"), "--line", settings,
                    "--drift-ms", "0"});
    SimLine line(dir.file("COM1"));

    std::vector<double> times;
    std::size_t length = 0, requestLength = 0;
    for (int i = 0; i < rounds; ++i)
        times.push_back(round(line, length, requestLength));
    std::sort(times.begin(), times.end());
    const double wire = millis(kvr::sim::byteTime(kvr::sim::parseLine(settings)) *
                               static_cast<long>(requestLength + length));
    const double median = times[times.size() / 2];
    std::printf("request of %zu bytes, answer of %zu bytes at %s, %d rounds\n", requestLength,
                length, settings.c_str(), rounds);
    std::printf("  arrival: min %.2f ms, median %.2f ms, max %.2f ms\n", times.front(), median,
                times.back());
    std::printf("  wire time on a real line: %.2f ms\n", wire);
    std::printf("  median / wire time = %.3f   (goal: 1.00 to 1.05)\n", median / wire);
    return 0;
}
