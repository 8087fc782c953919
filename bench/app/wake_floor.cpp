// The machine's floor for the program's polling: the processor time of one
// thread wake-up, measured by handing a token round three threads that sleep
// on condition variables, as the worker, the timing thread and the waiting
// caller do for each request. Prints the seconds of processor time one
// hand-off costs (the whole process's time over the hand-offs).
//
// With "timed", the floor of an idle program instead: the processor time of
// one wake-up of a thread that sleeps on a condition variable until a time
// (as the timing thread waits for its next tick), a cold wake-up after a
// sleep of MS milliseconds.
//
// With "tick", the floor of one scheduler tick of an idle program: a thread
// that sleeps until a time wakes, and posts to a second thread that sleeps
// in poll() on an event counter, as the timing thread wakes the GUI thread.
// The processor time of both threads for one tick.
//
// With "exchange", the floor of polling a controller with the line included:
// the least a program can do for each request, by two threads (one asks and
// waits, the other writes the request, waits in poll() for the answer and
// reads it), against the simulator on DEVICE at 9600 8E2 for SECONDS. The
// same frames as the program's polling (the enquiry of address 1); prints
// the processor time of one request and the requests a second.
//
// usage: wake_floor [HANDOFFS]   (default 30000)
//        wake_floor exchange DEVICE [SECONDS]   (default 8 s)
//        wake_floor timed [MS [WAKEUPS]]   (default 100 ms, 30 wake-ups)
//        wake_floor tick [MS [TICKS]]   (default 100 ms, 30 ticks)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Baton {
    std::mutex mutex;
    std::condition_variable cv;
    int holder = 0;
    long passes = 0;
};

void runner(Baton& baton, int me, int threads, long total) {
    std::unique_lock lock(baton.mutex);
    for (;;) {
        baton.cv.wait(lock, [&] { return baton.holder == me || baton.passes >= total; });
        if (baton.passes >= total) return;
        ++baton.passes;
        baton.holder = (me + 1) % threads;
        baton.cv.notify_all();
    }
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

double timedWakeup(int ms, int wakeups) {
    std::mutex mutex;
    std::condition_variable cv;
    double spent = 0;
    std::thread sleeper([&] {
        const double before = processSeconds();
        std::unique_lock lock(mutex);
        for (int i = 0; i < wakeups; ++i)
            cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return false; });
        spent = processSeconds() - before;
    });
    sleeper.join();
    return spent / wakeups;
}

double postedTick(int ms, int ticks) {
    const int counter = ::eventfd(0, EFD_CLOEXEC);
    std::thread receiver([counter, ticks] {
        for (int i = 0; i < ticks; ++i) {
            pollfd p{counter, POLLIN, 0};
            ::poll(&p, 1, -1);
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(counter, &count, sizeof count);
        }
    });
    const double before = processSeconds();
    std::mutex mutex;
    std::condition_variable cv;
    std::thread timer([&] {
        std::unique_lock lock(mutex);
        for (int i = 0; i < ticks; ++i) {
            cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return false; });
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(counter, &one, sizeof one);
        }
    });
    timer.join();
    receiver.join();
    const double spent = processSeconds() - before;
    ::close(counter);
    return spent / ticks;
}

// The request of the program's polling: enquiry 5 of address 1.
constexpr std::uint8_t Enquiry[] = {0x05, 0x31};

struct Exchange {
    std::mutex mutex;
    std::condition_variable cv;
    bool asked = false;
    bool answered = false;
    bool stop = false;
};

void exchangeWorker(Exchange& x, int fd) {
    std::uint8_t buffer[256];
    for (;;) {
        {
            std::unique_lock lock(x.mutex);
            x.cv.wait(lock, [&] { return x.asked || x.stop; });
            if (x.stop) return;
            x.asked = false;
        }
        while (::read(fd, buffer, sizeof buffer) > 0) {
        } // stale input
        [[maybe_unused]] ssize_t n = ::write(fd, Enquiry, sizeof Enquiry);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) n = ::read(fd, buffer, sizeof buffer);
        {
            std::lock_guard lock(x.mutex);
            x.answered = true;
        }
        x.cv.notify_all();
    }
}

int exchangeFloor(const char* device, double seconds) {
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(device);
        return 2;
    }
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= PARENB | CSTOPB | CLOCAL | CREAD;
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(fd, TCSANOW, &t);
    Exchange x;
    std::thread worker(exchangeWorker, std::ref(x), fd);
    const double before = processSeconds();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long requests = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::unique_lock lock(x.mutex);
        x.asked = true;
        x.answered = false;
        x.cv.notify_all();
        x.cv.wait(lock, [&] { return x.answered; });
        ++requests;
    }
    const double spent = processSeconds() - before;
    {
        std::lock_guard lock(x.mutex);
        x.stop = true;
    }
    x.cv.notify_all();
    worker.join();
    ::close(fd);
    std::printf("%.9f %.1f\n", spent / static_cast<double>(std::max(requests, 1L)),
                static_cast<double>(requests) / seconds);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "exchange")
        return exchangeFloor(argv[2], argc > 3 ? std::atof(argv[3]) : 8.0);
    if (argc > 1 && std::string(argv[1]) == "tick") {
        const int ms = argc > 2 ? std::atoi(argv[2]) : 100;
        const int ticks = argc > 3 ? std::atoi(argv[3]) : 30;
        std::printf("%.9f\n", postedTick(ms, ticks));
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "timed") {
        const int ms = argc > 2 ? std::atoi(argv[2]) : 100;
        const int wakeups = argc > 3 ? std::atoi(argv[3]) : 30;
        std::printf("%.9f\n", timedWakeup(ms, wakeups));
        return 0;
    }
    const long total = argc > 1 ? std::atol(argv[1]) : 30000;
    constexpr int Threads = 3;
    Baton baton;
    const double before = processSeconds();
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back(runner, std::ref(baton), i, Threads, total);
    for (auto& t : threads)
        t.join();
    std::printf("%.9f\n", (processSeconds() - before) / static_cast<double>(total));
    return 0;
}
