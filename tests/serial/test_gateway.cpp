// Ports bound to Ethernet serial gateways, against small gateways of the
// test's own on the loopback: what a real one (ser2net, in the end-to-end
// tests) will not do on demand, such as an acknowledge that never comes.
#include "kvr/serial/porttable.h"
#include "kvr/serial/telnet.h"
#include "kvr/serial/transport.h"
#include "linedrv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kvr::serial;
using kvr::PortCause;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// The tests bind COM4, and both the fixture's bind() and the expected descriptions spell out
// "COM4". Changing this number means changing those too.
constexpr int Port = 4; // the COM number the tests bind

// Gives the milliseconds from start to now. A time point still ahead gives a negative value, which
// receiveFor relies on.
long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Gives a loopback TCP socket with a port the kernel picked. A negative backlog leaves the socket
// bound but never listening, so a connect to its port is refused. A backlog of 0 gives the small
// queue that fillQueue fills.
int listenOnLoopback(int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (backlog >= 0) ::listen(fd, backlog);
    return fd;
}

int portOf(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// Collects whatever the peer sends until ms have passed, the peer closes, or poll fails. The
// result may be empty.
Bytes receiveFor(int fd, int ms) {
    Bytes got;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // msSince(until) is negative while until lies ahead, so its negation is the time left. For
        // example, 300 ms before the deadline it gives -300, and left is 300.
        const long left = -msSince(until);
        if (left <= 0) return got;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return got;
        std::uint8_t buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return got;
        got.insert(got.end(), buffer, buffer + n);
    }
}

// MSG_NOSIGNAL makes a send to a peer that has gone fail with an error instead of raising SIGPIPE.
// The result is ignored, since a script may outlive its client.
void sendBytes(int fd, const Bytes& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// A gateway of the test: listens on 127.0.0.1 and runs its script on each
// connection it accepts, one after another, on a thread of its own.
class ScriptedGateway {
  public:
    using Script = std::function<void(int fd)>;
    // The script is copied into the thread. Connections are served one after another, so a second
    // client waits in the backlog of 4 until the script for the first returns. The gateway then
    // closes that connection.
    explicit ScriptedGateway(Script script) : listener_(listenOnLoopback(4)) {
        thread_ = std::thread([this, script] {
            for (;;) {
                pollfd p{listener_, POLLIN, 0};
                // The 50 ms poll is the only place stop_ is read. The thread therefore notices the
                // destructor only between connections, after a quiet poll.
                if (::poll(&p, 1, 50) <= 0) {
                    if (stop_) return;
                    continue;
                }
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                script(fd);
                ::close(fd);
            }
        });
    }
    // join waits for any script still running, so a flooding or waiting script bounds how long the
    // destructor takes. The listener is closed only after the join because the thread polls it.
    ~ScriptedGateway() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    // Asked each time from the socket, so it can be called from any thread.
    int port() const { return portOf(listener_); }

  private:
    int listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The server's side of the Com Port Control option, as far as the tests need
// it: it greets as ser2net does and answers each setting as told.
enum class Acknowledge { AsSent, WrongBaud, None };

// Tests pass it with std::ref so that the fields filled on the gateway thread stay readable in the
// test afterwards. A std::function would otherwise hold a copy.
struct RfcServer {
    Acknowledge ack = Acknowledge::AsSent;
    Bytes toSend;      // data sent once the settings are through
    Bytes received;    // data the client sent, unescaped
    Bytes rawReceived; // as it came over the wire
    // Counts the settings the client sent, other than SetControl. It counts them whether or not
    // they are acknowledged. It is atomic because another thread polls it while serve runs.
    std::atomic<int> settings{0};

    std::atomic<bool> done{false}; // the connection's script has ended

    // The release store pairs with the acquire load in the test. Once done is seen, rawReceived
    // and received are complete and visible to the test thread.
    void operator()(int fd) {
        serve(fd);
        done.store(true, std::memory_order_release);
    }

    // Greets first, without waiting for the client. It then reads for up to 5 seconds or until the
    // client closes. Each chunk is kept raw and also fed through the Telnet decoder. Data bytes go
    // to received, and only sub-negotiations of option 44 are answered.
    void serve(int fd) {
        using namespace telnet;
        sendBytes(fd, {Iac, Will, 3,  Iac, Do,  3,    Iac, Will, 1,  Iac, Dont,
                       1,   Iac,  Do, 0,   Iac, Will, 0,   Iac,  Do, 44});
        Decoder decoder;
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return; // the client closed
            const Bytes in(buffer, buffer + n);
            rawReceived.insert(rawReceived.end(), in.begin(), in.end());
            std::vector<Event> events;
            decoder.feed(in.data(), in.size(), received, events);
            for (const Event& e : events)
                if (e.kind == Event::Kind::Sub && e.option == 44) answer(fd, e.payload);
        }
    }

    // The payload is taken by value so it can be rewritten for the reply. The first byte is the
    // client's command, and the reply uses that command plus cpc::ServerOffset, with the rest
    // echoed back as acknowledgement.
    void answer(int fd, Bytes payload) {
        using namespace telnet;
        const std::uint8_t command = payload.front();
        if (command == cpc::SetControl) return; // as ser2net, for a pty that has no lines
        ++settings;
        if (ack == Acknowledge::None) return;
        payload[0] = static_cast<std::uint8_t>(command + cpc::ServerOffset);
        // For the baud rate, WrongBaud answers with a different value instead of the one sent. The
        // bytes 0x12C0 are 4800, which is why the wrong_baud case expects "COM4:4800,E,8,2".
        if (ack == Acknowledge::WrongBaud && command == cpc::SetBaudRate)
            payload = {101, 0, 0, 0x12, 0xC0};
        sendBytes(fd, subNegotiation(OptComPort, payload));
        // The purge is the last setting the client sends, so toSend goes out after every
        // acknowledgement. It is escaped so that each 0xFF data byte is doubled on the wire and
        // the client has to undo that.
        if (command == cpc::PurgeData && !toSend.empty()) {
            Bytes escaped;
            escape(toSend.data(), toSend.size(), escaped);
            sendBytes(fd, escaped);
        }
    }
};

// Each test gets a folder named after the process id, and the library finds COM links there
// through LINEDRV_DEVICE_DIR. TearDown closes the port before the folder and its link are removed.
class Gateway : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kvr-gw-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ::setenv("LINEDRV_DEVICE_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        _ComClose(Port);
        ::unsetenv("LINEDRV_DEVICE_DIR");
        fs::remove_all(dir_);
    }
    void bind(const std::string& target) {
        fs::remove(dir_ / "COM4");
        fs::create_symlink(target, dir_ / "COM4");
    }
    ComLineState line() {
        ComLineState s{};
        _ComGetLineState(Port, &s);
        return s;
    }
    // Keeps waiting and reading in chunks of up to 64 bytes. It stops once n bytes came or ms
    // passed, so it may return fewer bytes than asked.
    Bytes readAll(std::size_t n, int ms = 2000) {
        Bytes got;
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < n && Clock::now() < until) {
            _ComWaitInput(Port, 100);
            std::uint8_t buffer[64];
            const std::int32_t r = _ComReadStr(Port, buffer, sizeof buffer);
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }

    fs::path dir_;
};

// The echo script returns after 3 seconds of silence or when the client closes. Its closing does
// not end the test.
TEST_F(Gateway, RawCarriesBytesBothWaysWithoutDelay) {
    ScriptedGateway echo([](int fd) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            std::uint8_t buffer[256];
            if (::poll(&p, 1, 3000) <= 0) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            sendBytes(fd, Bytes(buffer, buffer + n));
        }
    });
    bind("tcp://127.0.0.1:" + std::to_string(echo.port()));
    // Parity code 2 shows as E in the descriptions, and stop code 2 as 2 stop bits.
    ASSERT_EQ(_ComOpen(Port, 9600, 2, 8, 2), 1u);
    EXPECT_EQ(line().State, 1);
    EXPECT_GT(line().RoundTripUs, 0) << "the kernel's estimate from the handshake";
    EXPECT_LT(line().RoundTripUs, 1000000);
    // Result slot 0 is taken here as the connection's socket, so its options can be read back with
    // getsockopt.
    const int fd = _ComGetResult(Port, 0);
    int on = 0;
    socklen_t size = sizeof on;
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size);
    EXPECT_EQ(on, 1);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    EXPECT_EQ(on, 1);

    const Bytes frame{0x02, 0xFF, 'A', 0x03};
    EXPECT_EQ(_ComWriteStr(Port, frame.data(), 4), 4);
    EXPECT_EQ(readAll(4), frame);
    const PortView view = portSlot(Port).snapshot();
    // A raw gateway carries the 0xFF byte unchanged, so 4 bytes count on each side.
    EXPECT_EQ(view.counters.BytesWritten, 4);
    EXPECT_EQ(view.counters.BytesRead, 4);
}

// Connections that fill the queue of a listener whose queue length is 0, so
// that the next connect to it hangs unanswered.
std::vector<int> fillQueue(int listener) {
    // The sockets are non-blocking, so connect returns at once instead of waiting on a queue that
    // is already full. The descriptors are returned so the test can close them at the end.
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(portOf(listener)));
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    return fillers;
}

// Each case gives the link text, the cause expected, and how soon the failed open must return. The
// timed-out case may take up to ConnectDeadline plus a second of slack.
TEST_F(Gateway, AGatewayThatIsNotThereSaysWhyWithinTheDeadline) {
    const int closed = listenOnLoopback(-1); // bound, never listening: refused
    // A listener whose queue is full lets the next connect hang unanswered.
    const int full = listenOnLoopback(0);
    const std::vector<int> fillers = fillQueue(full);
    // Lets the filler handshakes settle so the full listener really does leave the next connect
    // unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    struct Case {
        std::string target;
        PortCause cause;
        long withinMs;
    } const cases[] = {
        {"tcp://127.0.0.1:" + std::to_string(portOf(closed)), PortCause::GatewayRefused, 500},
        {"rfc2217://gw1.plant.invalid:4001", PortCause::GatewayNameNotFound, 500},
        {"tcp://127.0.0.1:" + std::to_string(portOf(full)), PortCause::GatewayTimedOut,
         ConnectDeadline.count() + 1000},
    };
    for (const Case& c : cases) {
        bind(c.target);
        const auto start = Clock::now();
        EXPECT_EQ(_ComOpen(Port, 9600, 2, 8, 2), 0u) << c.target;
        EXPECT_LT(msSince(start), c.withinMs) << c.target;
        const ComLineState s = line();
        // State 3 is unusable, as the codes in test_linedrv.cpp name it.
        EXPECT_EQ(s.State, 3) << c.target;
        EXPECT_EQ(s.Cause, static_cast<int>(c.cause)) << c.target;
        // Group carries the gateway's address as gatewayAddress renders it from the parsed link.
        EXPECT_EQ(std::string(s.Group), kvr::gatewayAddress(*kvr::parseGateway(c.target)))
            << c.target;
    }
    for (int c : fillers)
        ::close(c);
    ::close(full);
    ::close(closed);
}

// A break from another thread 200 ms into a connect that would otherwise hang ends the open with
// 0. It must come well inside the 1500 ms allowed.
TEST_F(Gateway, AConnectIsCutShortByABreak) {
    const int full = listenOnLoopback(0);
    const std::vector<int> fillers = fillQueue(full);
    bind("tcp://127.0.0.1:" + std::to_string(portOf(full)));
    // A wait of 0 takes any break left pending by an earlier test, so that break cannot end this
    // open early.
    _ComWaitInput(Port, 0); // a break left by an earlier test
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        _ComBreakWait(Port);
    });
    const auto start = Clock::now();
    EXPECT_EQ(_ComOpen(Port, 9600, 2, 8, 2), 0u);
    EXPECT_LT(msSince(start), 1500);
    closer.join();
    for (int c : fillers)
        ::close(c);
    ::close(full);
}

// Each case gives how the fake gateway acknowledges, what _ComOpen must return, the cause left in
// the line state, and the description the port then shows.
struct AckCase {
    const char* name;
    Acknowledge ack;
    std::uint32_t result;
    PortCause cause;
    const char* description;
};

class Rfc2217 : public Gateway, public ::testing::WithParamInterface<AckCase> {};

// Every case leaves the line open, even when the settings are wrong or never acknowledged. The
// open's time is bounded by five acknowledge deadlines, one for each setting that the server
// counts, plus a second of slack.
TEST_P(Rfc2217, SettingsAreAcknowledgedOrWarnedOfNeverHung) {
    RfcServer server;
    server.ack = GetParam().ack;
    ScriptedGateway gw(std::ref(server));
    bind("rfc2217://127.0.0.1:" + std::to_string(gw.port()));
    const auto start = Clock::now();
    EXPECT_EQ(_ComOpen(Port, 9600, 2, 8, 2), GetParam().result);
    EXPECT_LT(msSince(start), 5 * AcknowledgeDeadline.count() + 1000);
    const ComLineState s = line();
    EXPECT_EQ(s.State, 1) << "the line goes on";
    EXPECT_EQ(s.Cause, static_cast<int>(GetParam().cause));
    EXPECT_EQ(portSlot(Port).snapshot().Description, GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Acknowledges, Rfc2217,
    ::testing::Values(
        AckCase{"as_sent", Acknowledge::AsSent, 1, PortCause::None, "COM4:9600,E,8,2"},
        AckCase{"wrong_baud", Acknowledge::WrongBaud, 0, PortCause::SettingsUnconfirmed,
                "COM4:4800,E,8,2"},
        AckCase{"none", Acknowledge::None, 0, PortCause::SettingsUnconfirmed, "COM4:9600,E,8,2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings are baud 19200, parity code 1, 7 data bits and stop code 0. The search goes forward
// from the end of the previous match, so each expected part must follow the one before it; other
// bytes may come between them. The baud goes out as four big-endian bytes: 19200 = 0x00004B00. The
// written 0xFF must arrive doubled.
TEST_F(Gateway, Rfc2217SendsTheSettingsInOrderAndEscapesData) {
    RfcServer server;
    server.toSend = {0x02, 0xFF, 0x10, 0x03};
    ScriptedGateway gw(std::ref(server));
    bind("rfc2217://127.0.0.1:" + std::to_string(gw.port()));
    ASSERT_EQ(_ComOpen(Port, 19200, 1, 7, 0), 1u);
    EXPECT_EQ(readAll(4), server.toSend);
    // The escape byte the gateway doubled is not counted as waiting data.
    EXPECT_EQ(_ComInQueue(Port), 0);
    const Bytes frame{0xFF, 0x05};
    EXPECT_EQ(_ComWriteStr(Port, frame.data(), 2), 2);
    // Gives the write time to reach the server before the close ends the connection and with it
    // serve.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _ComClose(Port);
    // Waits up to 300 × 10 ms for the script to end, so that rawReceived holds everything before
    // it is read.
    for (int i = 0; i < 300 && !server.done.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(server.done.load(std::memory_order_acquire));
    using namespace telnet;
    const Bytes& raw = server.rawReceived;
    const Bytes expected[] = {
        {Iac, Will, 44, Iac, Will, 0, Iac, Do, 0, Iac, Do, 3},
        {Iac, Sb, 44, 1, 0, 0, 0x4B, 0x00, Iac, Se},
        {Iac, Sb, 44, 2, 7, Iac, Se},
        {Iac, Sb, 44, 3, 2, Iac, Se},
        {Iac, Sb, 44, 4, 1, Iac, Se},
        {Iac, Sb, 44, 12, 3, Iac, Se},
        {Iac, Iac, 0x05},
    };
    std::size_t at = 0;
    for (const Bytes& e : expected) {
        const auto found =
            std::search(raw.begin() + static_cast<long>(at), raw.end(), e.begin(), e.end());
        ASSERT_NE(found, raw.end()) << "in order: part " << (&e - expected);
        at = static_cast<std::size_t>(found - raw.begin()) + e.size();
    }
}

// A new RfcServer is made per connection. The late thread waits until all five settings were
// counted, then 50 ms more. It then sends a line-state notification, the server code of 6, with
// both the parity and the framing bit set. The test keeps driving the port until the parity count
// moves or 3 seconds pass.
TEST_F(Gateway, LineStateNotificationsAreCounted) {
    ScriptedGateway notifier([](int fd) {
        RfcServer server;
        server.toSend = {'x'};
        std::thread late([&] {
            while (server.settings < 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            using namespace telnet;
            sendBytes(fd, subNegotiation(OptComPort, {106, cpc::LineParity | cpc::LineFraming}));
        });
        server(fd);
        late.join();
    });
    bind("rfc2217://127.0.0.1:" + std::to_string(notifier.port()));
    ASSERT_EQ(_ComOpen(Port, 9600, 2, 8, 2), 1u);
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (portSlot(Port).snapshot().counters.ParityErrors == 0 && Clock::now() < until) {
        _ComWaitInput(Port, 50);
        _ComInQueue(Port);
    }
    const PortCounters c = portSlot(Port).snapshot().counters;
    EXPECT_EQ(c.ParityErrors, 1);
    EXPECT_EQ(c.FramingErrors, 1);
    EXPECT_EQ(c.OverrunErrors, 0);
}

// The first connection sends two bytes, and the gateway closes it when the script returns. A
// second connection is held open for a second, so the retry can succeed.
TEST_F(Gateway, ADroppedConnectionIsALostPortTriedAgainSoon) {
    std::atomic<int> connections{0};
    ScriptedGateway gw([&](int fd) {
        ++connections;
        if (connections == 1)
            sendBytes(fd, {'h', 'i'}); // and hangs up
        else
            receiveFor(fd, 1000);
    });
    bind("tcp://127.0.0.1:" + std::to_string(gw.port()));
    ASSERT_EQ(_ComOpen(Port, 9600, 2, 8, 2), 1u);
    EXPECT_EQ(readAll(2), (Bytes{'h', 'i'}));
    const auto until = Clock::now() + std::chrono::seconds(3);
    // Keeps reading one byte at a time until the line leaves state 1 or 3 seconds pass.
    while (line().State == 1 && Clock::now() < until) {
        _ComWaitInput(Port, 100);
        std::uint8_t b = 0;
        _ComReadStr(Port, &b, 1);
    }
    ComLineState s = line();
    EXPECT_EQ(s.State, 2);
    EXPECT_EQ(s.Cause, static_cast<int>(PortCause::GatewayLost));
    // Tried again at once, but no sooner than a quarter of a second after
    // the open that it dropped.
    if (s.RetryDue == 0) {
        // When the retry is not yet due, the next wait ends with 2 once it is.
        EXPECT_EQ(_ComWaitInput(Port, 1000), 2);
    }
    EXPECT_EQ(line().RetryDue, 1);
    EXPECT_EQ(_ComOpen(Port, 9600, 2, 8, 2), 1u);
    EXPECT_EQ(line().State, 1);
}

// Keeps the port as the protocol server's worker does for a while: opens it
// again when a try is due, else waits on it and reads what came. Answers
// how many opens it made.
int keepPortFor(int ms) {
    // Counts only the opens made here, not the caller's first one. The continue checks the state
    // again at once, without waiting in between.
    int opens = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        ComLineState s{};
        _ComGetLineState(Port, &s);
        if (s.State != 1 && s.RetryDue) {
            ++opens;
            _ComOpen(Port, 9600, 2, 8, 2);
            continue;
        }
        _ComWaitInput(Port, 50);
        std::uint8_t buffer[64];
        _ComReadStr(Port, buffer, sizeof buffer);
    }
    return opens;
}

// Gateways that take the connection and close it, with or without saying
// why: the cause is the lost connection with the gateway's words, never
// unacknowledged settings, and it is tried again about four times a second.
struct ClosingCase {
    const char* name;
    const char* scheme;
    Bytes says;
    const char* words; // in the line state's text, after the address
};

class ClosingGateway : public Gateway, public ::testing::WithParamInterface<ClosingCase> {};

// Each accepted connection is closed as soon as its script returns. Starting from the test's first
// open, the port is kept busy for 2 seconds. At about four tries a second that comes to near 8
// opens, so 4 to 12 are allowed, and each open may take one more accepted connection.
TEST_P(ClosingGateway, IsALostConnectionTriedAtTheDocumentedPace) {
    const ClosingCase& c = GetParam();
    std::atomic<int> accepted{0};
    ScriptedGateway gw([&](int fd) {
        ++accepted;
        if (!c.says.empty()) sendBytes(fd, c.says);
    });
    const std::string address = "127.0.0.1:" + std::to_string(gw.port());
    bind(std::string(c.scheme) + address);
    _ComOpen(Port, 9600, 2, 8, 2);
    const int opens = 1 + keepPortFor(2000);
    ComLineState s = line();
    // The line can be caught between a connect and its loss, so it is driven a little longer, up
    // to 40 times, until it shows not open.
    for (int i = 0; i < 40 && s.State == 1; ++i) { // between a connect and its loss
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        keepPortFor(20);
        s = line();
    }
    EXPECT_NE(s.State, 1);
    EXPECT_EQ(s.Cause, static_cast<int>(PortCause::GatewayLost));
    EXPECT_EQ(std::string(s.Group), address + c.words);
    EXPECT_GE(opens, 4) << "tried again while it lasts";
    EXPECT_LE(opens, 12) << "about four a second, not in bursts";
    EXPECT_LE(accepted.load(), 13);
}

INSTANTIATE_TEST_SUITE_P(
    Closing, ClosingGateway,
    ::testing::Values(ClosingCase{"raw_silent", "tcp://", {}, ""},
                      ClosingCase{"raw_in_use",
                                  "tcp://",
                                  {'P', 'o', 'r', 't', ' ', 'a', 'l', 'r', 'e',  'a', 'd',
                                   'y', ' ', 'i', 'n', ' ', 'u', 's', 'e', '\r', '\n'},
                                  " (Port already in use)"},
                      ClosingCase{"rfc2217_silent", "rfc2217://", {}, ""},
                      ClosingCase{"rfc2217_in_use",
                                  "rfc2217://",
                                  {'P', 'o', 'r', 't', ' ', 'a', 'l', 'r', 'e',  'a', 'd',
                                   'y', ' ', 'i', 'n', ' ', 'u', 's', 'e', '\r', '\n'},
                                  " (Port already in use)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines of text are joined with a space and lose their line ends. Control bytes, text with no
// letters, and anything longer than a line give an empty result.
TEST(GatewayWords, TakenOnlyFromALineOfText) {
    EXPECT_EQ(refusalText("Port already in use\r\n"), "Port already in use");
    EXPECT_EQ(refusalText("Busy\r\nTry later\r\n"), "Busy Try later");
    EXPECT_EQ(refusalText(""), "");
    EXPECT_EQ(refusalText("\x02"
                          "1V12A3451\x03"
                          "77"),
              "")
        << "a controller's answer";
    EXPECT_EQ(refusalText("UUU"), "") << "no word";
    EXPECT_EQ(refusalText(std::string(200, 'a')), "") << "more than a line";
}

// Sends without a pause until the client goes or the time is up.
void flood(int fd, const Bytes& lead, std::uint8_t byte, int ms) {
    // The lead goes out first, once. MSG_DONTWAIT means a full socket buffer gives EAGAIN and the
    // loop tries again. Any other error, such as the client having gone, ends the flood before the
    // time is up.
    sendBytes(fd, lead);
    const Bytes chunk(4096, byte);
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN)
            return;
    }
}

// The process's resident memory in kB.
long residentKb() {
    // The second field of statm is the resident set in pages. It is scaled by the page size in kB:
    // with 4096-byte pages, 1000 pages are 4000 kB. An unreadable file gives 0.
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A gateway that sends without a pause, read slowly or not at all: every
// call returns soon, the bytes waiting in the library stay within its limit,
// and the memory stays flat.
TEST_F(Gateway, AFloodWaitsInTheSocketNotInMemory) {
    // Both schemes run against a fresh gateway each time round. For rfc2217, serve keeps reading
    // and answering the settings while flood writes on the same socket after 300 ms. The gateway
    // is destroyed at the end of each pass, and its join waits for the flood to end.
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        const bool telnetToo = std::string(scheme) == "rfc2217://";
        ScriptedGateway gw([&](int fd) {
            if (telnetToo) {
                RfcServer server;
                std::thread settings([&] { server.serve(fd); });
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                flood(fd, {}, 'U', 2500);
                settings.join();
            } else {
                flood(fd, {}, 'U', 2500);
            }
        });
        bind(scheme + ("127.0.0.1:" + std::to_string(gw.port())));
        _ComOpen(Port, 9600, 2, 8, 2);
        const long before = residentKb();
        long slowest = 0;
        std::uint32_t mostWaiting = 0;
        const auto until = Clock::now() + std::chrono::milliseconds(1500);
        while (Clock::now() < until) {
            const auto call = Clock::now();
            _ComWaitInput(Port, 20);
            mostWaiting = std::max<std::uint32_t>(mostWaiting, _ComInQueue(Port));
            std::uint8_t byte = 0;
            _ComReadStr(Port, &byte, 1); // a byte a turn, as the worker before an answer
            slowest = std::max(slowest, msSince(call));
        }
        EXPECT_LT(slowest, 500) << scheme;
        if (telnetToo) {
            // Only the Telnet path is checked against GatewayRxLimit, the most bytes the library
            // holds waiting.
            EXPECT_LE(mostWaiting, GatewayRxLimit) << scheme;
        }
        // 20 × 1024 kB is 20 MB of growth allowed over the reading loop.
        EXPECT_LT(residentKb() - before, 20 * 1024) << scheme;
        EXPECT_EQ(line().State, 1) << scheme;
        _ComClose(Port);
    }
}

// A gateway that floods before any setting is agreed: the open ends at its
// deadlines, with the settings unacknowledged, and the line is used.
TEST_F(Gateway, AFloodDuringTheSettingsDoesNotHoldTheOpen) {
    // The flood starts with no greeting and no acknowledgements, so every setting waits out its
    // deadline.
    ScriptedGateway gw([](int fd) { flood(fd, {}, 'U', 3000); });
    bind("rfc2217://127.0.0.1:" + std::to_string(gw.port()));
    const auto start = Clock::now();
    EXPECT_EQ(_ComOpen(Port, 9600, 2, 8, 2), 0u);
    EXPECT_LT(msSince(start), 5 * AcknowledgeDeadline.count() + 1000);
    EXPECT_EQ(line().State, 1);
    EXPECT_EQ(line().Cause, static_cast<int>(PortCause::SettingsUnconfirmed));
}

// An endless sub-negotiation hides every byte after it: the connection
// counts as lost, found within a bounded time, with bounded memory.
TEST_F(Gateway, AnEndlessSubNegotiationLosesTheConnection) {
    // After the settings, IAC SB followed by the Com Port option opens a sub-negotiation that the
    // flood never closes. The port must be found lost within 1.5 seconds.
    ScriptedGateway gw([](int fd) {
        RfcServer server;
        std::thread settings([&] { server.serve(fd); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        using namespace telnet;
        flood(fd, {Iac, Sb, OptComPort}, 'x', 2000);
        settings.join();
    });
    bind("rfc2217://127.0.0.1:" + std::to_string(gw.port()));
    ASSERT_EQ(_ComOpen(Port, 9600, 2, 8, 2), 1u);
    const auto start = Clock::now();
    while (line().State == 1 && msSince(start) < 3000) {
        _ComWaitInput(Port, 50);
        _ComInQueue(Port);
    }
    EXPECT_EQ(line().State, 2);
    EXPECT_EQ(line().Cause, static_cast<int>(PortCause::GatewayLost));
    EXPECT_LT(msSince(start), 1500);
}

// A gateway that refuses is tried again every quarter of a second: the wait
// for it ends when the next try is due, and only then.
TEST_F(Gateway, ARefusingGatewayIsTriedAgainAQuarterOfASecondLater) {
    // The retry comes about 250 ms after the refused open. The lower bound of 240 ms leaves room
    // for clock rounding.
    const int closed = listenOnLoopback(-1); // bound, not listening: refused
    bind("tcp://127.0.0.1:" + std::to_string(portOf(closed)));
    _ComWaitInput(Port, 0); // takes a break that an earlier test left for the next wait
    const auto tried = Clock::now();
    ASSERT_EQ(_ComOpen(Port, 9600, 2, 8, 2), 0u);
    EXPECT_EQ(line().Cause, static_cast<int>(PortCause::GatewayRefused));
    EXPECT_EQ(line().RetryDue, 0);
    EXPECT_EQ(_ComWaitInput(Port, 5000), 2);
    EXPECT_GE(msSince(tried), 240);
    EXPECT_LT(msSince(tried), 1000);
    EXPECT_EQ(line().RetryDue, 1);
    const auto again = Clock::now();
    // Once the due retry has been told, a second wait runs its whole time and returns 0.
    EXPECT_EQ(_ComWaitInput(Port, 300), 0) << "the moment is told once";
    EXPECT_GE(msSince(again), 290);
    ::close(closed);
}

// Only the listed errno and getaddrinfo codes have causes of their own, and anything else becomes
// Failed. The .invalid check ignores case and a trailing dot, looks only at the last label, and
// does not apply to address literals.
TEST(GatewayErrors, MappedToTheCauses) {
    EXPECT_EQ(causeOfConnectError(ECONNREFUSED), PortCause::GatewayRefused);
    EXPECT_EQ(causeOfConnectError(EHOSTUNREACH), PortCause::GatewayUnreachable);
    EXPECT_EQ(causeOfConnectError(ENETUNREACH), PortCause::GatewayUnreachable);
    EXPECT_EQ(causeOfConnectError(ETIMEDOUT), PortCause::GatewayTimedOut);
    EXPECT_EQ(causeOfConnectError(EMFILE), PortCause::Failed);
    EXPECT_EQ(causeOfResolveError(EAI_NONAME), PortCause::GatewayNameNotFound);
    EXPECT_EQ(causeOfResolveError(EAI_AGAIN), PortCause::GatewayNameNotFound);
    EXPECT_EQ(causeOfResolveError(EAI_MEMORY), PortCause::Failed);
    EXPECT_TRUE(neverResolves("gw1.invalid"));
    EXPECT_TRUE(neverResolves("GW1.Invalid."));
    EXPECT_FALSE(neverResolves("invalid.example"));
    EXPECT_FALSE(neverResolves("127.0.0.1"));
}

// Valid texts need a scheme of tcp or rfc2217, a host with no space, and a port from 1 to 65535.
// An IPv6 host goes in brackets, which the parsed host drops. gatewayText must give back the exact
// text parsed.
TEST(GatewayTargets, ParsedFromTheLinkText) {
    struct Case {
        const char* text;
        bool ok;
        kvr::GatewayKind kind;
        const char* host;
        int port;
    } const cases[] = {
        {"tcp://gw1:4001", true, kvr::GatewayKind::Raw, "gw1", 4001},
        {"rfc2217://10.0.0.7:7102", true, kvr::GatewayKind::Rfc2217, "10.0.0.7", 7102},
        {"tcp://[fe80::1]:4001", true, kvr::GatewayKind::Raw, "fe80::1", 4001},
        {"tcp://gw1", false, {}, "", 0},
        {"tcp://gw1:0", false, {}, "", 0},
        {"tcp://gw1:65536", false, {}, "", 0},
        {"tcp://:4001", false, {}, "", 0},
        {"tcp://gw 1:4001", false, {}, "", 0},
        {"udp://gw1:4001", false, {}, "", 0},
        {"/dev/ttyUSB0", false, {}, "", 0},
    };
    for (const Case& c : cases) {
        const auto g = kvr::parseGateway(c.text);
        ASSERT_EQ(g.has_value(), c.ok) << c.text;
        if (!g) continue;
        EXPECT_EQ(g->kind, c.kind) << c.text;
        EXPECT_EQ(g->host, c.host) << c.text;
        EXPECT_EQ(g->port, c.port) << c.text;
        EXPECT_EQ(kvr::gatewayText(*g), c.text);
    }
}

} // namespace
