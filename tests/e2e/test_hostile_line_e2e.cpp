// The installed program against gateways that misbehave, scripted by the
// test on 127.0.0.1: one that sends without a pause, one that opens a
// sub-negotiation and never ends it, one that takes each connection and
// closes it, one that closes it in the middle of an answer. A batch ends
// within a bounded time with its cause, and a signal ends a batch or a scan
// at once.

#include "e2e_support.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kvr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

enum class Behaviour { Flood, EndlessSubNegotiation, AcceptAndClose, CloseMidway };

// Listens on 127.0.0.1 on a free port; each connection gets the behaviour,
// one at a time, until the gateway is destroyed.
class HostileGateway {
  public:
    explicit HostileGateway(Behaviour behaviour) : behaviour_(behaviour) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t size = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileGateway() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string target(const std::string& scheme = "tcp://") const {
        return scheme + "127.0.0.1:" + std::to_string(port_);
    }
    int connections() const { return connections_.load(); }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            switch (behaviour_) {
            case Behaviour::Flood: flood(fd, {}); break;
            case Behaviour::EndlessSubNegotiation: flood(fd, {0xFF, 0xFA, 44}); break; // IAC SB
            case Behaviour::AcceptAndClose: break;
            case Behaviour::CloseMidway: answerHalfway(fd); break;
            }
            ::close(fd);
        }
    }

    // Bytes that are no answer, as fast as the program takes them, until it
    // closes the connection or the test ends; the first ones are given.
    void flood(int fd, const std::vector<std::uint8_t>& first) {
        if (!first.empty()) ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
        const std::vector<std::uint8_t> chunk(4096, 'U');
        while (!stop_) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (p.revents & (POLLERR | POLLHUP)) return;
            if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN)
                return;
        }
    }

    // Waits for the first request and sends the start of an answer (its
    // first two bytes, as the controller would), takes what follows for two
    // seconds, then closes.
    void answerHalfway(int fd) {
        bool answered = false;
        for (int i = 0; i < 40 && !stop_; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::uint8_t request[256];
            if (::recv(fd, request, sizeof request, 0) <= 0) return;
            if (!answered) ::send(fd, request, 2, MSG_NOSIGNAL);
            answered = true;
        }
    }

    Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class HostileLine : public ::testing::Test {
  protected:
    void bindCom1(const std::string& target) {
        fs::create_directories(program_.file("dev"));
        fs::remove(program_.file("dev/COM1"));
        fs::create_symlink(target, program_.file("dev/COM1"));
    }

    e2e::ProgramDir program_;
};

// Raw, and with RFC 2217 (the flood does not negotiate: the settings go
// unacknowledged and the line is used all the same).
TEST_F(HostileLine, ABatchReadAgainstAFloodEndsWithItsCause) {
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        HostileGateway gateway(Behaviour::Flood);
        bindCom1(gateway.target(scheme));
        const auto start = Clock::now();
        const e2e::ProgramRun run = program_.run({"/Rflood.cfg", "/X"}, std::chrono::seconds(60));
        const auto took = Clock::now() - start;
        EXPECT_EQ(run.exitCode, 1) << scheme << run.err;
        EXPECT_EQ(count(run.err, "batch ended: "), 1u) << scheme << run.err;
        EXPECT_NE(run.err.find("LINE FLOODED"), std::string::npos) << scheme << run.err;
        EXPECT_LT(took, std::chrono::seconds(20)) << scheme;
        EXPECT_FALSE(fs::exists(program_.file("DATA/flood.cfg")))
            << "nothing read, nothing written";
    }
}

// Whatever the gateway does, SIGTERM ends a batch read or a scan within a
// second or so: exit code 1, its end line once. Where the gateway can end the
// run on its own before the signal (a flood named at once, a scan stopped by
// the lost connection), the run ends once either way, with exit code 1.
TEST_F(HostileLine, SigtermEndsABatchOrAScanAtOnceWhateverTheGatewayDoes) {
    struct Program {
        std::vector<std::string> args;
        const char* endLine;   // on standard error, the signal's or its own
        const char* ownEndOut; // its own end on standard output, if any
    };
    const Program programs[] = {
        {{"/Rsignal.cfg", "/X"}, "batch ended: ", nullptr},
        {{"/B0-207"}, "scan ended: ", "CONTROLLORI TROVATI"},
    };
    struct Peer {
        const char* name;
        Behaviour behaviour;
        const char* scheme;
        bool mayEndFirst[std::size(programs)];
    };
    const Peer peers[] = {
        {"raw flood", Behaviour::Flood, "tcp://", {true, false}},
        {"RFC 2217 flood", Behaviour::Flood, "rfc2217://", {false, false}},
        {"endless sub-negotiation", Behaviour::EndlessSubNegotiation, "rfc2217://", {false, true}},
        {"accepts and closes", Behaviour::AcceptAndClose, "tcp://", {false, true}},
        {"closes midway", Behaviour::CloseMidway, "tcp://", {false, false}},
    };
    for (const Peer& peer : peers) {
        for (std::size_t p = 0; p < std::size(programs); ++p) {
            const Program& program = programs[p];
            const std::string what = std::string(peer.name) + ", " + program.args[0] + ": ";
            HostileGateway gateway(peer.behaviour);
            bindCom1(gateway.target(peer.scheme));
            const pid_t pid = program_.start(program.args);
            for (int i = 0; i < 200 && gateway.connections() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            ASSERT_GT(gateway.connections(), 0) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // in the thick of it
            const auto signalled = Clock::now();
            const e2e::ProgramRun run = program_.stop(pid, SIGTERM, std::chrono::seconds(20));
            EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(5))
                << what << "within a second, and margin";
            EXPECT_EQ(run.exitCode, 1) << what << run.err << run.out;
            const std::size_t bySignal = count(run.err, "DA UN SEGNALE");
            const std::size_t ends = count(run.err, program.endLine) +
                                     (program.ownEndOut ? count(run.out, program.ownEndOut) : 0);
            EXPECT_EQ(ends, 1u) << what << run.err << run.out;
            EXPECT_LE(bySignal, 1u) << what << run.err;
            if (!peer.mayEndFirst[p]) {
                EXPECT_EQ(bySignal, 1u) << what << run.err << run.out;
            }
        }
    }
}

// A gateway that takes the connection and closes it: the batch names the
// lost connection, and the program connects about four times a second.
TEST_F(HostileLine, AGatewayThatClosesEveryConnectionIsALostConnection) {
    HostileGateway gateway(Behaviour::AcceptAndClose);
    bindCom1(gateway.target());
    const auto start = Clock::now();
    const e2e::ProgramRun run = program_.run({"/Rclosed.cfg", "/X"}, std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("COM1: CONNESSIONE AL GATEWAY PERSA 127.0.0.1:"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("T.O. WAITING ANSWER"), std::string::npos) << run.err;
    EXPECT_LT(seconds, 30.0);
    EXPECT_LE(gateway.connections(), 6 * seconds + 6) << "about four a second, not in bursts";
}

// A NUL at the turn of the line ahead of answers, at several rates, paced
// at the line's rate or not: the read is the clean read byte for byte.
TEST(NoisyLine, NulNoiseIsNotTakenForAnAnswer) {
    std::string expected;
    {
        e2e::ProgramDir program;
        program.startSimulator({"--init", KVR_SIM_VALUES});
        const e2e::ProgramRun run = program.run({"/Rclean.cfg", "/X"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        expected = simdriver::readFile(program.file("DATA/clean.cfg"));
        ASSERT_FALSE(expected.empty());
    }
    const std::vector<std::vector<std::string>> cases = {
        {"--fault", "noise:rate=1,byte=0x00", "--line", "9600,E,8,2"},
        {"--fault", "noise:rate=0.3,byte=0x00", "--line", "9600,E,8,2"},
        {"--fault", "noise:rate=1,byte=0x00"},
        {"--fault", "noise:rate=0.1,byte=0x00"},
    };
    for (const auto& faults : cases) {
        e2e::ProgramDir program;
        std::vector<std::string> options{"--init", KVR_SIM_VALUES};
        options.insert(options.end(), faults.begin(), faults.end());
        program.startSimulator(options);
        const e2e::ProgramRun run = program.run({"/Rnoisy.cfg", "/X"});
        EXPECT_EQ(run.exitCode, 0) << faults[1] << ": " << run.err;
        EXPECT_EQ(simdriver::readFile(program.file("DATA/noisy.cfg")), expected) << faults[1];
    }
}

} // namespace
