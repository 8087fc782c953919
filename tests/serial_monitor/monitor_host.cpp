// Shows the traffic monitor on live traffic, for looking at it: COM1 is a pty
// on whose far end a stand-in controller answers; a worker thread polls it as
// the protocol server does (enquiry 5, data answer, acknowledgement) and now
// and then writes a value. Ends after the seconds given (default 10).
//
// usage: monitor_host [seconds]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "kvr/protocol/frames.h"
#include "linedrv.h"
#include "linedrvmonitor.h"
#include "ptylink.h"

namespace {

using namespace kvr::protocol;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Address = '1';

void appendHex(Bytes& frame, std::uint16_t value) {
    for (int shift = 12; shift >= 0; shift -= 4) frame.push_back("0123456789ABCDEF"[(value >> shift) & 0xF]);
}

// Closes a frame body that starts with STX: ETX and the two checksum characters.
void closeFrame(Bytes& frame) {
    frame.push_back(ETX);
    std::uint16_t sum = 0;
    for (std::uint8_t b : frame) sum = checksumAdd(sum, b);
    frame.push_back(checksumHigh(sum));
    frame.push_back(checksumLow(sum));
}

Bytes dataAnswer(std::uint16_t turn) {
    Bytes frame = {STX, Address, 'S', '0', '4'};
    for (std::uint16_t k = 0; k < 4; ++k) appendHex(frame, static_cast<std::uint16_t>(turn * 37 + k * 1000));
    closeFrame(frame);
    return frame;
}

Bytes writeOne(std::uint16_t value) {
    Bytes frame = {STX, Address, 'I', '5'};
    appendHex(frame, value);
    closeFrame(frame);
    return frame;
}

// The far end of the line: answers an enquiry 5 with a data answer and a
// write with an acknowledgement; takes the master's acknowledgements.
class Controller {
public:
    explicit Controller(int master) : master_(master), thread_([this] { run(); }) {}
    ~Controller() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        Bytes pending;
        std::uint8_t buf[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return;
            pending.insert(pending.end(), buf, buf + n);
            while (answerOne(pending)) {}
        }
    }

    // Takes one complete request off the front; false when none is complete.
    bool answerOne(Bytes& pending) {
        if (pending.empty()) return false;
        std::size_t used = 1;
        if (pending[0] == ENQ) {
            if (pending.size() < 2) return false;
            used = 2;
            send(dataAnswer(turn_++));
        } else if (pending[0] == STX) {
            std::size_t etx = 1;
            while (etx < pending.size() && pending[etx] != ETX) ++etx;
            if (etx + 2 >= pending.size()) return false;
            used = etx + 3;
            send({ACK});
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        return true;
    }

    void send(const Bytes& bytes) {
        if (::write(master_, bytes.data(), bytes.size()) < 0) stop_ = true;
    }

    int master_;
    std::uint16_t turn_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Reads one answer byte by byte: a single control byte, or STX to ETX and
// the two checksum characters. Answers the bytes read.
Bytes readAnswer() {
    Bytes answer;
    std::size_t end = 1;
    bool etxSeen = false;
    while (answer.size() < end && _ComWaitInput(1, 1000) == 1) {
        std::uint8_t byte = 0;
        if (_ComReadStr(1, &byte, 1) != 1) continue;
        answer.push_back(byte);
        if (answer[0] != STX || etxSeen) continue;
        etxSeen = byte == ETX;
        end = answer.size() + (etxSeen ? 2 : 1);
    }
    return answer;
}

// The master side, as the protocol server runs it.
class Poller {
public:
    Poller() : thread_([this] { run(); }) {}
    ~Poller() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        for (std::uint16_t turn = 0; !stop_; ++turn) {
            const Bytes request = turn % 6 == 5 ? writeOne(static_cast<std::uint16_t>(turn * 10)) : Bytes{ENQ, Address};
            _ComWriteStr(1, request.data(), static_cast<std::int32_t>(request.size()));
            const Bytes answer = readAnswer();
            if (!answer.empty() && answer[0] == STX) _ComWriteStr(1, Bytes{ACK}.data(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    kvr::test::PtyLink pty;
    pty.link(1);
    if (_ComOpen(1, 9600, 0, 8, 0) != 1) {
        std::fprintf(stderr, "monitor_host: COM1 did not open\n");
        return 1;
    }
    Controller controller(pty.master());
    Poller poller;
    if (_ComShowMonitor() != 1) return 1;
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
