#include "kvr/serial/telnet.h"
#include "kvr/serial/transport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kvr::serial {

using Clock = std::chrono::steady_clock;

PortCause causeOfConnectError(int err) {
    switch (err) {
    case 0: return PortCause::None;
    case ECONNREFUSED: return PortCause::GatewayRefused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EADDRNOTAVAIL: return PortCause::GatewayUnreachable;
    case ETIMEDOUT: return PortCause::GatewayTimedOut;
    default: return PortCause::Failed;
    }
}

PortCause causeOfResolveError(int code) {
    switch (code) {
    case 0: return PortCause::None;
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_AGAIN:
    case EAI_FAIL:
    case EAI_ADDRFAMILY: return PortCause::GatewayNameNotFound;
    default: return PortCause::Failed;
    }
}

bool neverResolves(const std::string& host) {
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!h.empty() && h.back() == '.')
        h.pop_back();
    return h == "invalid" || (h.size() > 8 && h.compare(h.size() - 8, 8, ".invalid") == 0);
}

std::string refusalText(const std::string& heard) {
    constexpr std::size_t Line = 120;
    if (heard.empty() || heard.size() > Line) return {};
    std::string text;
    int letters = 0;
    for (const char c : heard) {
        if (c == '\r' || c == '\n') {
            if (!text.empty() && text.back() != ' ') text += ' ';
            continue;
        }
        if (c < 0x20 || c > 0x7E) return {};
        letters += std::isalpha(static_cast<unsigned char>(c)) ? 1 : 0;
        text += c;
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return letters >= 4 ? text : std::string();
}

namespace {

// A gateway that takes nothing of a write for this long counts as gone.
constexpr std::chrono::milliseconds WriteStall{5000};
// Keep-alive: a gateway that vanishes without a word is found within about
// half a minute even on a quiet line.
constexpr int KeepIdleSeconds = 10;
constexpr int KeepIntervalSeconds = 5;
constexpr int KeepCount = 3;

using backend::msUntil;
using backend::takeSignal;

void tune(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KeepIdleSeconds, sizeof KeepIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KeepIntervalSeconds, sizeof KeepIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KeepCount, sizeof KeepCount);
    const unsigned userTimeout = static_cast<unsigned>(WriteStall.count());
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

// Keeps the socket off descriptors 0 to 2, as the tty backend does.
int awayFromStdio(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

enum class Waited { Ready, Expired, Woken };

Waited waitFor(int fd, short events, int waker, Clock::time_point deadline, short* revents) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {waker, POLLIN, 0}};
        const int r = ::poll(p, waker >= 0 ? 2 : 1, msUntil(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r > 0 && (p[1].revents & POLLIN) && takeSignal(waker)) return Waited::Woken;
        if (r > 0 && p[0].revents) {
            if (revents) *revents = p[0].revents;
            return Waited::Ready;
        }
        if (r < 0 || Clock::now() >= deadline) return Waited::Expired;
    }
}

struct Connected {
    int fd = -1;
    PortCause cause = PortCause::None;
    int err = 0;
};

// One address: a connect that does not block, under the deadline; the waker
// (a close, new settings, the end of the program) cuts it short.
Connected connectTo(const addrinfo& a, int waker, Clock::time_point deadline) {
    int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd >= 0) fd = awayFromStdio(fd);
    if (fd < 0) return {-1, PortCause::Failed, errno};
    tune(fd);
    auto failed = [fd](PortCause cause, int err) {
        ::close(fd);
        return Connected{-1, cause, err};
    };
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS)
        return failed(causeOfConnectError(errno), errno);
    short revents = 0;
    switch (waitFor(fd, POLLOUT, waker, deadline, &revents)) {
    case Waited::Expired: return failed(PortCause::GatewayTimedOut, ETIMEDOUT);
    case Waited::Woken: return failed(PortCause::Failed, EINTR);
    case Waited::Ready: break;
    }
    int err = 0;
    socklen_t size = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    if (err != 0) return failed(causeOfConnectError(err), err);
    return {fd, PortCause::None, 0};
}

// The gateway's line, raw bytes or through the Com Port Control option.
class GatewayTransport final : public Transport {
  public:
    explicit GatewayTransport(const Gateway& gateway)
        : gateway_(gateway), text_(gatewayText(gateway)), address_(gatewayAddress(gateway)),
          telnet_(gateway.kind == GatewayKind::Rfc2217) {}

    const std::string& target() const override { return text_; }

    OpenResult open(int waker) override {
        const Connected c = connect(waker);
        if (c.fd < 0) return {0, c.cause, c.err, text_, address_};
        fd_ = c.fd;
        trips_.clear();
        handshakeUs_ = kernelRoundTripUs(fd_);
        decoder_ = {};
        negotiator_ = {};
        rx_.clear();
        rxTaken_ = 0;
        heard_.clear();
        gone_ = 0;
        acks_.clear();
        counters_ = {};
        sent_ = {};
        waker_ = waker;
        if (telnet_) {
            const auto hello = negotiator_.start();
            if (!sendAll(hello.data(), hello.size()).ok) {
                close();
                return {0, PortCause::GatewayLost, ECONNRESET, text_, address_};
            }
        }
        return {fd_, PortCause::None, 0, text_, address_};
    }

    PortCause configure(const backend::LineSettings& s) override {
        inUse_ = s;
        if (!telnet_) return PortCause::None; // a raw gateway keeps its own settings
        using namespace telnet;
        // A gateway that closes the connection while the settings are sent
        // (one that accepts and closes, or refuses a second client) has not
        // left them unacknowledged: the connection is gone.
        const bool agreed = awaitAgreement();
        if (gone_ != 0) return PortCause::GatewayLost;
        if (!agreed) return PortCause::SettingsUnconfirmed;
        const std::uint8_t baud[] = {
            static_cast<std::uint8_t>(s.baud >> 24), static_cast<std::uint8_t>(s.baud >> 16),
            static_cast<std::uint8_t>(s.baud >> 8), static_cast<std::uint8_t>(s.baud)};
        bool confirmed = true;
        std::vector<std::uint8_t> ack;
        confirmed &= settle(cpc::SetBaudRate, {baud, baud + 4}, ack);
        if (ack.size() == 4)
            inUse_.baud =
                static_cast<std::uint32_t>(ack[0]) << 24 | ack[1] << 16 | ack[2] << 8 | ack[3];
        confirmed &= settle(cpc::SetDataSize, {s.byteSize}, ack);
        if (ack.size() == 1) inUse_.byteSize = ack[0];
        confirmed &= settle(cpc::SetParity, {cpc::parityCode(s.parity)}, ack);
        if (ack.size() == 1) inUse_.parity = cpc::parityOfCode(ack[0]);
        confirmed &= settle(cpc::SetStopSize, {cpc::stopSizeCode(s.stopBits)}, ack);
        if (ack.size() == 1) inUse_.stopBits = cpc::stopBitsOfCode(ack[0]);
        confirmed &= settle(cpc::PurgeData, {cpc::PurgeBoth}, ack);
        if (gone_ != 0) return PortCause::GatewayLost;
        // What came before the purge belongs to the line as it was.
        rx_.clear();
        rxTaken_ = 0;
        return confirmed ? PortCause::None : PortCause::SettingsUnconfirmed;
    }

    std::optional<backend::LineSettings> readBack() override { return inUse_; }

    // The gateway sends no answer to a change the device refuses, so none is
    // waited for.
    bool setLine(backend::Line line, bool raise) override {
        if (!telnet_) return false;
        using namespace telnet;
        const std::uint8_t value = line == backend::Line::Rts ? (raise ? cpc::RtsOn : cpc::RtsOff)
                                                              : (raise ? cpc::DtrOn : cpc::DtrOff);
        const auto bytes = subNegotiation(OptComPort, {cpc::SetControl, value});
        return sendAll(bytes.data(), bytes.size()).ok;
    }

    backend::Status status(backend::StatusQuery ask) override {
        backend::Status st;
        const int err = telnet_ ? pump() : peekEnd();
        if (err != 0) {
            st.err = err;
            return st;
        }
        st.ok = true;
        if (telnet_) {
            st.inQueue = static_cast<std::uint32_t>(rx_.size() - rxTaken_);
            st.countersKnown = true;
            st.counters = counters_;
        } else {
            int in = 0;
            ::ioctl(fd_, FIONREAD, &in);
            st.inQueue = static_cast<std::uint32_t>(std::max(in, 0));
        }
        int out = 0;
        if (ask.outQueue && ::ioctl(fd_, TIOCOUTQ, &out) == 0) {
            // The socket counts the bytes on the wire; the queue counts data.
            const auto wire = static_cast<std::uint32_t>(std::max(out, 0));
            st.outQueue = telnet_ ? sent_.dataIn(wire) : wire;
        }
        return st;
    }

    backend::Transfer read(std::uint8_t* buffer, std::int32_t count) override {
        if (telnet_) {
            const std::size_t n =
                std::min(rx_.size() - rxTaken_, static_cast<std::size_t>(std::max(count, 0)));
            std::memcpy(buffer, rx_.data() + rxTaken_, n);
            rxTaken_ += n;
            if (rxTaken_ == rx_.size()) rx_.clear(), rxTaken_ = 0;
            return {true, static_cast<std::int32_t>(n)};
        }
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(count), MSG_DONTWAIT);
            if (n > 0) {
                hear(buffer, static_cast<std::size_t>(n));
                return {true, static_cast<std::int32_t>(n)};
            }
            if (n == 0 && count > 0) return {false, 0, ECONNRESET};
            if (n == 0) return {true, 0};
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {true, 0};
            return {false, 0, errno};
        }
    }

    backend::Transfer write(const std::uint8_t* data, std::int32_t count) override {
        if (!telnet_) return sendAll(data, static_cast<std::size_t>(count));
        std::vector<std::uint8_t> escaped;
        escaped.reserve(static_cast<std::size_t>(count) + 8);
        telnet::escape(data, static_cast<std::size_t>(count), escaped);
        backend::Transfer t = sendAll(escaped.data(), escaped.size(), count);
        // The count is of the caller's bytes, not of the doubled ones.
        if (t.ok)
            t.count = count;
        else
            t.count = std::min<std::int32_t>(t.count, count);
        return t;
    }

    backend::WaitResult waitInput(int waker, std::int32_t ms) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
        for (;;) {
            if (telnet_ && rxTaken_ < rx_.size()) return backend::WaitResult::Input;
            short revents = 0;
            switch (waitFor(fd_, POLLIN | POLLRDHUP, waker, deadline, &revents)) {
            case Waited::Expired:
            case Waited::Woken: return backend::WaitResult::Quiet;
            case Waited::Ready: break;
            }
            if (!telnet_) {
                int in = 0;
                ::ioctl(fd_, FIONREAD, &in);
                if (in > 0) return backend::WaitResult::Input;
                if (revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
                    return backend::WaitResult::HungUp;
                continue;
            }
            // Only Telnet commands may have come: they are answered here and
            // the wait goes on.
            if (pump() != 0)
                return rxTaken_ < rx_.size() ? backend::WaitResult::Input
                                             : backend::WaitResult::HungUp;
        }
    }

    bool close() override {
        if (fd_ <= 0) return false;
        const bool closed = ::close(fd_) == 0 || errno == EINTR;
        fd_ = 0;
        return closed;
    }

    PortCause transferCause(int err) const override {
        switch (err) {
        case 0: return PortCause::None;
        case EIO:
        case EPIPE:
        case EBADF:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
        case EPROTO: return PortCause::GatewayLost;
        default: return PortCause::Failed;
        }
    }

    // A gateway says nothing when it is back: there is no news to wait for,
    // and it is tried again every GatewayRetry, which costs a connect
    // refused on its network.
    backend::WaitResult waitForReturn(int waker, std::int32_t ms) override {
        backend::idleWait(waker, ms);
        return backend::WaitResult::Quiet;
    }
    ReopenSchedule::Plan retryAfter(PortCause) const override {
        return {GatewayRetry, GatewayRetry};
    }

    // With the Com Port Control option, the middle one of the settings'
    // round trips: each is a request through the network and the gateway's
    // program and its answer, as a controller's request and answer are.
    // A raw gateway answers nothing of its own: the kernel's estimate from
    // the connection's handshake.
    std::uint32_t roundTripUs() const override {
        if (trips_.empty()) return handshakeUs_;
        std::vector<std::uint32_t> sorted = trips_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }

    std::string lossNote() const override {
        std::string note = address_;
        const std::string words = refusalText(heard_);
        if (!words.empty()) note += " (" + words + ")";
        // The line state carries 63 characters of it.
        if (note.size() > 63) note.resize(63);
        return note;
    }

  private:
    // The first data of a connection, kept for the words of a gateway that
    // closes it (one line at most: a controller's answers are no text).
    void hear(const std::uint8_t* data, std::size_t size) {
        constexpr std::size_t Kept = 121;
        const std::size_t n = std::min(size, Kept - std::min(Kept, heard_.size()));
        heard_.append(reinterpret_cast<const char*>(data), n);
    }

    static std::uint32_t kernelRoundTripUs(int fd) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
        return info.tcpi_rtt;
    }

    Connected connect(int waker) {
        if (neverResolves(gateway_.host)) return {-1, PortCause::GatewayNameNotFound, 0};
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(gateway_.port);
        const int code = ::getaddrinfo(gateway_.host.c_str(), service.c_str(), &hints, &found);
        if (code != 0) return {-1, causeOfResolveError(code), code == EAI_SYSTEM ? errno : 0};
        const auto deadline = Clock::now() + ConnectDeadline;
        Connected c{-1, PortCause::Failed, EADDRNOTAVAIL};
        for (const addrinfo* a = found; a; a = a->ai_next) {
            c = connectTo(*a, waker, deadline);
            if (c.fd >= 0 || c.err == EINTR || c.cause == PortCause::GatewayTimedOut) break;
        }
        ::freeaddrinfo(found);
        return c;
    }

    // Every byte for the socket goes here; dataBytes are the caller's data
    // that these bytes carry (0 for commands).
    backend::Transfer sendAll(const std::uint8_t* data, std::size_t size,
                              std::size_t dataBytes = 0) {
        const backend::Transfer t = sendBytes(data, size);
        const auto wire = static_cast<std::size_t>(std::max(t.count, 0));
        sent_.sent(wire, size == 0 ? 0 : dataBytes * wire / size);
        return t;
    }

    backend::Transfer sendBytes(const std::uint8_t* data, std::size_t size) {
        std::size_t done = 0;
        auto stallAt = Clock::now() + WriteStall;
        while (done < size) {
            const ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                stallAt = Clock::now() + WriteStall;
                continue;
            }
            const int err = n < 0 ? errno : EIO;
            if (err == EINTR) continue;
            if ((err == EAGAIN || err == EWOULDBLOCK) &&
                waitFor(fd_, POLLOUT, -1, stallAt, nullptr) == Waited::Ready)
                continue;
            return {false, static_cast<std::int32_t>(done),
                    err == EAGAIN || err == EWOULDBLOCK ? ETIMEDOUT : err};
        }
        return {true, static_cast<std::int32_t>(done)};
    }

    // A raw gateway that closed the connection shows it only to a read.
    int peekEnd() {
        std::uint8_t byte = 0;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return ECONNRESET;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
        return 0;
    }

    // Takes what the gateway sent: data into rx_, commands answered and
    // noted. An errno when the connection is gone (EPROTO for a Telnet
    // stream that cannot be decoded), else 0. It reads no more once
    // GatewayRxLimit data bytes wait, and at most that much in one call, so
    // that a gateway that never pauses holds neither the memory nor the
    // caller.
    int pump() {
        if (gone_ != 0) return gone_;
        if (rxTaken_ > 0) {
            rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rxTaken_));
            rxTaken_ = 0;
        }
        std::uint8_t buffer[512];
        for (std::size_t taken = 0; taken < GatewayRxLimit && rx_.size() < GatewayRxLimit;) {
            const std::size_t room = std::min(sizeof buffer, GatewayRxLimit - rx_.size());
            const ssize_t n = ::recv(fd_, buffer, room, MSG_DONTWAIT);
            if (n == 0) return gone_ = ECONNRESET;
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
                return gone_ = errno;
            }
            taken += static_cast<std::size_t>(n);
            events_.clear();
            const std::size_t before = rx_.size();
            decoder_.feed(buffer, static_cast<std::size_t>(n), rx_, events_);
            hear(rx_.data() + before, rx_.size() - before);
            if (decoder_.broken()) return gone_ = EPROTO;
            std::vector<std::uint8_t> reply;
            for (const telnet::Event& e : events_) {
                negotiator_.answer(e, reply);
                note(e);
            }
            if (!reply.empty() && !sendAll(reply.data(), reply.size()).ok)
                return gone_ = ECONNRESET;
            if (static_cast<std::size_t>(n) < room) return 0;
        }
        return 0;
    }

    // Acknowledges of settings are kept for settle; line states are counted.
    void note(const telnet::Event& e) {
        using namespace telnet;
        if (e.kind != Event::Kind::Sub || e.option != OptComPort || e.payload.empty()) return;
        const std::uint8_t command = e.payload.front();
        if (command == cpc::NotifyLineState + cpc::ServerOffset && e.payload.size() >= 2) {
            const std::uint8_t state = e.payload[1];
            if (state & cpc::LineBreak) ++counters_.brk;
            if (state & cpc::LineFraming) ++counters_.frame;
            if (state & cpc::LineParity) ++counters_.parity;
            if (state & cpc::LineOverrun) ++counters_.overrun;
            return;
        }
        // Only the answers to the setting in flight matter; a gateway that
        // sends sub-negotiations on its own cannot grow the list.
        if (acks_.size() >= 16) acks_.erase(acks_.begin());
        acks_.push_back(e.payload);
    }

    // Takes what the gateway sends while the settings are agreed: its
    // commands count, its data belong to the line as it was and are dropped,
    // so that a gateway that sends data without a pause neither fills the
    // buffer nor keeps the wait from its deadline. False at the deadline, on
    // a break or when the connection is gone.
    bool awaitCommands(Clock::time_point deadline) {
        if (Clock::now() >= deadline) return false;
        if (waitFor(fd_, POLLIN, waker_, deadline, nullptr) != Waited::Ready) return false;
        const int err = pump();
        rx_.clear();
        rxTaken_ = 0;
        return err == 0;
    }

    // Waits for the server's DO COM-PORT, which may have come already.
    bool awaitAgreement() {
        const auto deadline = Clock::now() + AcknowledgeDeadline;
        while (!negotiator_.comPortAgreed()) {
            if (!awaitCommands(deadline)) return negotiator_.comPortAgreed();
        }
        return true;
    }

    // Sends one setting and waits for its acknowledge; true when it came with
    // the value sent. ack holds the value acknowledged (empty: none came).
    bool settle(std::uint8_t command, const std::vector<std::uint8_t>& value,
                std::vector<std::uint8_t>& ack) {
        using namespace telnet;
        ack.clear();
        acks_.clear();
        std::vector<std::uint8_t> payload(value.size() + 1);
        payload[0] = command;
        std::copy(value.begin(), value.end(), payload.begin() + 1);
        const auto bytes = subNegotiation(OptComPort, payload);
        if (!sendAll(bytes.data(), bytes.size()).ok) return false;
        const auto sent = Clock::now();
        const auto deadline = sent + AcknowledgeDeadline;
        const std::uint8_t answer = static_cast<std::uint8_t>(command + cpc::ServerOffset);
        for (;;) {
            for (const auto& a : acks_)
                if (a.front() == answer) {
                    trips_.push_back(static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent)
                            .count()));
                    ack.assign(a.begin() + 1, a.end());
                    return ack == value;
                }
            acks_.clear();
            if (!awaitCommands(deadline)) return false;
        }
    }

    const Gateway gateway_;
    const std::string text_;
    const std::string address_;
    const bool telnet_;
    int fd_ = 0;
    int waker_ = -1;
    telnet::Decoder decoder_;
    telnet::Negotiator negotiator_;
    std::vector<telnet::Event> events_;
    std::vector<std::vector<std::uint8_t>> acks_;
    std::vector<std::uint32_t> trips_; // the settings' round trips, microseconds
    std::uint32_t handshakeUs_ = 0;
    telnet::SentBytes sent_; // what the socket's output queue holds
    // Data bytes decoded and not yet read.
    std::vector<std::uint8_t> rx_;
    std::size_t rxTaken_ = 0;
    std::string heard_; // the connection's first data
    int gone_ = 0;      // the errno that ended the connection, once seen
    backend::LineCounters counters_;
    backend::LineSettings inUse_;
};

} // namespace

std::unique_ptr<Transport> makeGatewayTransport(const Gateway& gateway) {
    return std::make_unique<GatewayTransport>(gateway);
}

} // namespace kvr::serial
