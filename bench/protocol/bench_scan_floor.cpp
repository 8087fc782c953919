// The floor of a scan's processor time: the same requests as a scan of the
// bus makes, by a master of one thread that writes each version request,
// polls for its answer up to the time-out and reads what came in the chunks
// it came in, plus one hand-off to another thread a request (an eventfd that
// wakes a waiting thread). Prints the process's processor time for the whole
// scan, the figure that bench/app/scan holds the program's scan against.
//
// usage: bench_scan_floor DEVICE TIMEOUT_MS FIRST LAST

#include "kvr/protocol/records.h"
#include "simprocess.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Until the answer is whole (a version answer of 13 bytes, or one control
// byte on its own) or the time-out has passed since the request.
bool awaitAnswer(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t buffer[256];
    std::size_t got = 0;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) continue;
        if (got == 0 && buffer[0] != kvr::protocol::STX) return true;
        got += static_cast<std::size_t>(n);
        if (got >= 13) return true;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_scan_floor DEVICE TIMEOUT_MS FIRST LAST\n");
        return 2;
    }
    const int timeoutMs = std::atoi(argv[2]);
    const int first = std::atoi(argv[3]), last = std::atoi(argv[4]);
    kvr::simdriver::SimLine line(argv[1]);
    const int handOff = ::eventfd(0, EFD_CLOEXEC);
    std::thread taker([handOff] {
        std::uint64_t count = 0;
        while (::read(handOff, &count, sizeof count) == sizeof count && count < (1u << 30)) {
        }
    });
    const double before = cpuSeconds();
    int answered = 0;
    for (int address = first; address <= last; ++address) {
        const std::uint64_t one = 1;
        if (::write(handOff, &one, sizeof one) != sizeof one) return 1;
        line.writeRequest(kvr::protocol::ReqVersion, static_cast<std::uint8_t>(address));
        answered += awaitAnswer(line.fd(), timeoutMs) ? 1 : 0;
    }
    const double cpu = cpuSeconds() - before;
    const std::uint64_t stop = 1u << 30;
    if (::write(handOff, &stop, sizeof stop) != sizeof stop) return 1;
    taker.join();
    std::printf("floor: %d requests, %d answered, %.6f s of processor\n", last - first + 1,
                answered, cpu);
    return 0;
}
