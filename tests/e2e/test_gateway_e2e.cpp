// The installed program reaching the simulator through Debian's ser2net on
// the loopback, raw and with RFC 2217, as through a plant's serial device
// server; everything stays on 127.0.0.1.

#include "e2e_support.h"
#include "ser2net.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace kvr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class GatewayRun : public ::testing::Test {
  protected:
    void SetUp() override {
        program_.startSimulator({"--init", KVR_SIM_VALUES});
        // ser2net's own settings differ from the setup file's 9600 8E2, so
        // that the baud rate seen on the line is the one the program sent.
        gateway_ = std::make_unique<e2e::Ser2net>(program_.simulator().slavePath(), "19200n81");
    }

    void bindCom1(const std::string& target) {
        const fs::path link = program_.file("dev/COM1");
        fs::remove(link);
        fs::create_symlink(target, link);
    }

    std::string logText() const {
        std::string text;
        std::error_code none; // no LOG folder before the program's first line
        for (const auto& entry : fs::directory_iterator(program_.file("LOG"), none))
            text += simdriver::readFile(entry.path().string());
        return text;
    }

    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // Waits until the log holds the line more often than before.
    bool waitForLog(const std::string& line, std::size_t before, std::chrono::milliseconds within) {
        const auto until = Clock::now() + within;
        while (Clock::now() < until) {
            if (count(logText(), line) > before) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until the simulator has answered more requests than before.
    bool waitForPolling(std::chrono::milliseconds within) {
        const std::size_t before = count(simdriver::readFile(program_.file("sim.err")), " TX ");
        const auto until = Clock::now() + within;
        while (Clock::now() < until) {
            if (count(simdriver::readFile(program_.file("sim.err")), " TX ") > before + 2)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    e2e::ProgramDir program_;
    std::unique_ptr<e2e::Ser2net> gateway_;
};

TEST_F(GatewayRun, ABatchReadThroughEachGatewayIsTheDirectOneByteForByte) {
    const fs::path direct = fs::read_symlink(program_.file("dev/COM1"));
    // Straight to the pseudo-terminal first, while ser2net has it closed.
    bindCom1(program_.simulator().slavePath());
    e2e::ProgramRun run = program_.run({"/Rdirect.cfg", "/X"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string expected = simdriver::readFile(program_.file("DATA/direct.cfg"));
    ASSERT_FALSE(expected.empty());

    struct Case {
        const char* name;
        std::string target;
    } const cases[] = {{"raw", gateway_->rawTarget()}, {"rfc2217", gateway_->rfc2217Target()}};
    for (const Case& c : cases) {
        bindCom1(c.target);
        const std::string file = std::string(c.name) + ".cfg";
        run = program_.run({"/R" + file, "/X"});
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(simdriver::readFile(program_.file("DATA/" + file)), expected) << c.name;
    }
    (void)direct;
}

// The setup file's 9600 8E2 goes over RFC 2217 to ser2net, which sets the
// pseudo-terminal (it keeps 8 data bits and no parity, as every pty does).
TEST_F(GatewayRun, TheBaudRateReachesTheLineThroughRfc2217) {
    bindCom1(gateway_->rfc2217Target());
    const pid_t pid = program_.start({});
    ASSERT_TRUE(waitForPolling(std::chrono::seconds(10))) << logText();
    speed_t speed = 0;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until && speed != B9600) {
        const int fd =
            ::open(program_.simulator().slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        termios t{};
        if (fd >= 0 && ::tcgetattr(fd, &t) == 0) speed = ::cfgetospeed(&t);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(speed, B9600);
    const e2e::ProgramRun end = program_.stop(pid, SIGTERM);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(count(logText(), "PORT OPEN COM1: LINE SETTINGS NOT ACKNOWLEDGED"), 0u) << logText();
}

// ser2net killed while the program polls through it, and started again: the
// port is lost, and back within 2 s of the gateway's return.
TEST_F(GatewayRun, AGatewayThatGoesAndComesBackIsALostPortThatReturns) {
    for (const std::string& target : {gateway_->rawTarget(), gateway_->rfc2217Target()}) {
        bindCom1(target);
        const pid_t pid = program_.start({});
        if (!waitForPolling(std::chrono::seconds(10))) {
            program_.stop(pid, SIGTERM);
            FAIL() << target << logText();
        }
        // The loss, or at once the cause of the first try again (refused).
        const std::string lost = "TProtocol:PORT NOT USABLE COM1: ";
        const std::size_t lostBefore = count(logText(), lost);
        gateway_->stop();
        EXPECT_TRUE(waitForLog(lost, lostBefore, std::chrono::seconds(3))) << target << logText();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const std::size_t openBefore = count(logText(), "TProtocol:PORT OPEN COM1");
        gateway_->start();
        const auto back = Clock::now();
        EXPECT_TRUE(waitForLog("TProtocol:PORT OPEN COM1", openBefore, std::chrono::seconds(2)))
            << target << logText();
        EXPECT_LT(Clock::now() - back, std::chrono::seconds(2)) << target;
        const e2e::ProgramRun end = program_.stop(pid, SIGTERM);
        EXPECT_EQ(end.exitCode, 0) << end.err;
    }
}

// Nothing listens where COM1 leads: the batch ends with the gateway and the
// cause, and the log tells it within the connect deadline of the start.
TEST_F(GatewayRun, AGatewayThatIsNotThereIsNamedWithItsCause) {
    const int port = e2e::freeLoopbackPort();
    bindCom1("tcp://127.0.0.1:" + std::to_string(port));
    const auto start = Clock::now();
    const pid_t pid = program_.start({"/Rread.cfg", "/X"});
    const std::string line =
        "TProtocol:PORT NOT USABLE COM1: GATEWAY REFUSED THE CONNECTION 127.0.0.1:" +
        std::to_string(port);
    EXPECT_TRUE(waitForLog(line, 0, std::chrono::seconds(5))) << logText();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    const e2e::ProgramRun run = program_.stop(pid, 0, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(
        run.err.find("COM1: IL GATEWAY RIFIUTA LA CONNESSIONE 127.0.0.1:" + std::to_string(port)),
        std::string::npos)
        << run.err;
}

} // namespace
