/*
 * Publishes samples to an MQTT broker, with one publishing thread for each configuration.
 * configure() stops any previous thread and then starts run(). offer() adds the sample to queue_
 * under the mutex and writes to the eventfd to wake the thread. Each pass of run() does these
 * steps: it connects when the pause is over, polls the socket and the eventfd, moves the queued
 * samples into an Outbox, and services the client. It then acts on the Client flags that the
 * callbacks set, and passes the outbox to the client once the client has nothing left to write.
 * Failures go through one path that clears those flags and sets the next try. On the way out,
 * "offline" is published with QoS 1 and the thread waits at most EndWaitMs for it.
 */
#include "kvr/app/publish/publisher.h"

#include "jotbox.h"
#include "kvr/app/encoding.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mosquitto.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kvr::app {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int KeepAliveSeconds = 30;
// A connection that has not been accepted by then is given up and tried again.
constexpr milliseconds ConnectLimit{10000};
// Bounds each poll, so that stopping_ and mosquitto_loop_misc are reached at least once a second.
constexpr int LoopWakeMs = 1000;
constexpr const char* Online = "online";
constexpr const char* Offline = "offline";

// configure() uses std::call_once with this flag, so mosquitto_lib_init runs once per process.
std::once_flag libraryReady;

// MOSQ_ERR_ERRNO means the reason is in errno; other codes have their own text.
std::string reasonOf(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

} // namespace

// Returns the fixed phrase, not the log line that contained it.
std::string untrustedCertificate(const std::vector<std::string>& tlsErrors) {
    constexpr std::string_view Verify = "certificate verify failed";
    for (const std::string& line : tlsErrors)
        if (line.find(Verify) != std::string::npos) return std::string(Verify);
    return {};
}

// Filled by the client's callbacks, which run inside its read and write
// calls on the publishing thread.
struct TPublisher::Client {
    // Set when the CONNACK code is 0.
    bool accepted = false;
    // -1 while there has been no refusal.
    int refused = -1; // the broker's answer to a refused connection
    bool lost = false;
    // The message id of the final "offline"; its onPublish sets endTaken.
    int endMid = -1;
    bool endTaken = false;
    // OpenSSL's errors as the client logs them, since the last connection try.
    std::vector<std::string> tlsErrors;

    static void onConnect(mosquitto*, void* self, int rc) {
        auto* c = static_cast<Client*>(self);
        if (rc == 0)
            c->accepted = true;
        else
            c->refused = rc;
    }
    static void onDisconnect(mosquitto*, void* self, int) {
        static_cast<Client*>(self)->lost = true;
    }
    static void onPublish(mosquitto*, void* self, int mid) {
        auto* c = static_cast<Client*>(self);
        if (mid == c->endMid) c->endTaken = true;
    }
    // A TLS failure reaches the caller as "A TLS error occurred."; what
    // failed is only in the client's log.
    static void onLog(mosquitto*, void* self, int level, const char* line) {
        auto* c = static_cast<Client*>(self);
        // Keeps at most 16 lines, so a long failure cannot grow the list.
        if (level == MOSQ_LOG_ERR && line && std::strstr(line, "OpenSSL") &&
            c->tlsErrors.size() < 16)
            c->tlsErrors.emplace_back(line);
    }
};

// eventfd acts as a counter: each write adds one and a read resets it, so many wakes collapse into
// one poll event.
TPublisher::TPublisher(PublisherTexts texts, std::ostream* progress)
    : texts_(std::move(texts)), progress_(progress),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TPublisher::~TPublisher() {
    // The thread polls wakeFd_, so it is joined before the descriptor is closed.
    stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Each extra failure doubles the pause, up to the cap. failures 0 or 1 give 1000 ms and 3 gives
// 4000. At 6 the doubling reaches 32000, and std::min cuts it to 30000.
int TPublisher::pauseAfter(int failures) {
    int pause = FirstPauseMs;
    for (int i = 1; i < failures && pause < LongestPauseMs; ++i)
        pause *= 2;
    return std::min(pause, LongestPauseMs);
}

void TPublisher::configure(PublisherConfig config) {
    // The previous thread ends and publishes its "offline" before the new one starts.
    stop();
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        accepting_ = true;
        // Clearing told_ makes the new thread tell its first line even if the text is the same as
        // before.
        told_.clear();
    }
    stopping_ = false;
    state_ = State::Connecting;
    thread_ = std::thread([this, config = std::move(config)]() mutable { run(std::move(config)); });
}

void TPublisher::stop() {
    {
        std::lock_guard lock(mutex_);
        // Once accepting_ is false, offer() drops samples. A call with no thread running only
        // closes the queue.
        accepting_ = false;
        queue_.clear();
    }
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake();
    thread_.join();
}

void TPublisher::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void TPublisher::offer(const Sample& sample, const LineState& line) {
    Offered offered{sample, line};
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return;
        // With MaxQueued samples waiting, the oldest is dropped to make room.
        if (queue_.size() >= MaxQueued) queue_.pop_front();
        queue_.push_back(std::move(offered));
    }
    // The wake-up is written after the lock is released.
    wake();
}

std::string TPublisher::statusText() const {
    std::lock_guard lock(mutex_);
    return statusText_;
}

// Each change is told once on the progress stream; the log gets every line.
void TPublisher::tell(State state, const std::string& text, const std::string& logLine) {
    state_ = state;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // The status text is kept only while Down; any other state clears it.
        statusText_ = state == State::Down ? text : std::string();
        changed = text != told_;
        told_ = text;
    }
    _JOTBOXSendString(logLine.c_str());
    if (changed && progress_) *progress_ << terminalText(text) + "\n" << std::flush;
}

namespace {

// The client of one configuration, made and ended on the publishing thread.
class Session {
  public:
    // Owns the client handle, which is destroyed on every way out of run().
    Session(mosquitto* mosq) : mosq_(mosq) {}
    ~Session() {
        if (mosq_) mosquitto_destroy(mosq_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    mosquitto* get() const { return mosq_; }

  private:
    mosquitto* mosq_;
};

// Waits for the socket (and the wake-up) at most timeout; the socket's
// events, 0 when it has none or no socket is open.
short waitFor(mosquitto* mosq, int wakeFd, bool open, int timeoutMs) {
    // The wake-up is always polled. The socket is polled only while a connection is open, and
    // POLLOUT is asked for only while the client has data to write, since a writable socket would
    // otherwise end every poll at once.
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
    const int sock = open ? mosquitto_socket(mosq) : -1;
    if (sock >= 0) {
        fds[1].fd = sock;
        fds[1].events = static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0));
    }
    // A timeout or a poll error gives 0, and service() then still runs loop_misc.
    if (::poll(fds, sock >= 0 ? 2 : 1, timeoutMs) <= 0) return 0;
    if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        // The counter is drained so that the next poll blocks again.
        [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
    }
    return sock >= 0 ? fds[1].revents : 0;
}

// Reads, writes and keeps the connection alive as the socket allows.
int service(mosquitto* mosq, short events) {
    int rc = MOSQ_ERR_SUCCESS;
    // Hang-up and error events go to the read call, which reports the failure.
    if (events & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS && (events & POLLOUT)) rc = mosquitto_loop_write(mosq, 1);
    // loop_misc runs on every pass to send keep-alive pings.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq);
    return rc;
}

} // namespace

void TPublisher::run(PublisherConfig config) {
    ::pthread_setname_np(::pthread_self(), "kvr-mqtt");
    const std::string where = config.host + ":" + std::to_string(config.port);
    const std::string status = statusTopic(config.base);
    Client client;
    Session session(
        mosquitto_new(config.clientId.empty() ? nullptr : config.clientId.c_str(), true, &client));
    mosquitto* mosq = session.get();
    int rc = mosq ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;
    if (rc == MOSQ_ERR_SUCCESS) {
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // The will publishes "offline", retained with QoS 1, if the connection ends without a
        // disconnect.
        rc = mosquitto_will_set(mosq, status.c_str(), static_cast<int>(std::strlen(Offline)),
                                Offline, 1, true);
    }
    if (rc == MOSQ_ERR_SUCCESS && !config.user.empty())
        rc = mosquitto_username_pw_set(mosq, config.user.c_str(),
                                       config.password.empty() ? nullptr : config.password.c_str());
    ::explicit_bzero(config.password.data(), config.password.size());
    if (rc == MOSQ_ERR_SUCCESS && !config.caFile.empty()) {
        rc = mosquitto_tls_set(mosq, config.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        // With insecure off, the broker's hostname is checked against its certificate.
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq, false);
    }
    // If the client cannot be set up, the thread waits only on the wake-up until stop(), so the
    // join still returns promptly.
    if (rc != MOSQ_ERR_SUCCESS) {
        const std::string why = reasonOf(rc);
        tell(State::Down, texts_.notSetUp + " " + where + " (" + why + ")",
             "MQTT CLIENT NOT SET UP " + where + " (" + why + ")");
        while (!stopping_)
            waitFor(mosq, wakeFd_, false, LoopWakeMs);
        state_ = State::Off;
        return;
    }
    mosquitto_connect_callback_set(mosq, &Client::onConnect);
    mosquitto_disconnect_callback_set(mosq, &Client::onDisconnect);
    mosquitto_publish_callback_set(mosq, &Client::onPublish);
    mosquitto_log_callback_set(mosq, &Client::onLog);

    // The outbox lives across reconnects, so messages gathered while the broker is away are sent
    // once the connection is back.
    Outbox outbox(config.base, config.series);
    int failures = 0;
    bool open = false;
    bool wasConnected = false;
    Steady::time_point nextTry = Steady::now();
    Steady::time_point started{};

    // Resets the callback flags so each try starts clean. It sets the next try after the growing
    // pause, and clears wasConnected so that the next acceptance announces "online" again.
    const auto fail = [&](const std::string& prefix, const std::string& why) {
        open = false;
        client.accepted = false;
        client.lost = false;
        client.refused = -1;
        client.tlsErrors.clear();
        const int pause = pauseAfter(++failures);
        nextTry = Steady::now() + milliseconds(pause);
        const char* logged = prefix == texts_.refused     ? "CONNECTION REFUSED"
                             : prefix == texts_.untrusted ? "CERTIFICATE NOT TRUSTED"
                                                          : "BROKER DOWN";
        tell(State::Down, prefix + " " + where + " (" + why + ")",
             "MQTT " + std::string(logged) + " " + where + " (" + why + "), NEXT TRY IN " +
                 std::to_string(pause / 1000) + " s");
        wasConnected = false;
    };
    // A broker whose certificate the CA file does not vouch for is told as
    // such, not as a broker that cannot be reached.
    const auto failOn = [&](int rc) {
        const std::string untrusted =
            rc == MOSQ_ERR_TLS ? untrustedCertificate(client.tlsErrors) : std::string();
        if (!untrusted.empty())
            fail(texts_.untrusted, untrusted);
        else
            fail(texts_.down, reasonOf(rc));
    };

    while (!stopping_) {
        // A successful connect_async only opens the socket; acceptance arrives later through
        // onConnect.
        if (!open && Steady::now() >= nextTry) {
            rc = mosquitto_connect_async(mosq, config.host.c_str(), config.port, KeepAliveSeconds);
            if (rc == MOSQ_ERR_SUCCESS) {
                open = true;
                started = Steady::now();
            } else {
                failOn(rc);
            }
        }
        int timeout = LoopWakeMs;
        if (!open) {
            // While no connection is open, the poll waits until the next try, clamped to
            // 0..LoopWakeMs. For example, 2500 ms left gives 1000, and -50 gives 0.
            const auto left =
                std::chrono::duration_cast<milliseconds>(nextTry - Steady::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, LoopWakeMs));
        }
        const short events = waitFor(mosq, wakeFd_, open, timeout);
        std::deque<Offered> offered;
        {
            std::lock_guard lock(mutex_);
            // The queue is swapped out under the lock, so offer() never waits on the outbox.
            // Samples are taken even when no connection is open, which keeps the outbox current.
            offered.swap(queue_);
        }
        for (const Offered& o : offered)
            outbox.sample(o.sample, o.line, o.sample.time);
        if (!open) continue;

        rc = service(mosq, events);
        // A refusal is checked before the return code, so it is reported as a refusal.
        if (client.refused >= 0) {
            fail(texts_.refused, mosquitto_connack_string(client.refused));
            continue;
        }
        // On the first acceptance, "online" and every known value are queued. Resetting failures
        // makes the next pause start again at 1 s.
        if (client.accepted && !wasConnected) {
            wasConnected = true;
            failures = 0;
            outbox.put({status, Online, 1, true});
            outbox.putAllValues();
            tell(State::Connected, texts_.connected + " " + where, "MQTT CONNECTED " + where);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            failOn(rc);
            continue;
        }
        if (client.lost) {
            fail(texts_.down, "connection lost");
            continue;
        }
        // ConnectLimit is counted from the connect call.
        if (!client.accepted && Steady::now() - started > ConnectLimit) {
            fail(texts_.down, "no answer");
            continue;
        }
        // Only what the client has sent makes room for more: a slow broker
        // leaves the messages in the outbox, where each topic keeps its last.
        if (client.accepted && !mosquitto_want_write(mosq))
            for (const MqttMessage& m : outbox.take())
                mosquitto_publish(mosq, nullptr, m.topic.c_str(),
                                  static_cast<int>(m.payload.size()), m.payload.data(), m.qos,
                                  m.retain);
    }

    // "offline" is sent only on an accepted connection. Its id lets onPublish report the
    // acknowledgement, and the wait runs in 100 ms polls until then, a loss, an error or
    // EndWaitMs.
    if (open && client.accepted) {
        rc = mosquitto_publish(mosq, &client.endMid, status.c_str(),
                               static_cast<int>(std::strlen(Offline)), Offline, 1, true);
        const auto until = Steady::now() + milliseconds(EndWaitMs);
        while (rc == MOSQ_ERR_SUCCESS && !client.endTaken && !client.lost && Steady::now() < until)
            rc = service(mosq, waitFor(mosq, wakeFd_, true, 100));
        // An MQTT disconnect makes the broker discard the will.
        mosquitto_disconnect(mosq);
        _JOTBOXSendString(("MQTT DISCONNECTED " + where +
                           (client.endTaken ? ", OFFLINE PUBLISHED" : ", OFFLINE NOT CONFIRMED"))
                              .c_str());
    }
    // The lock is held while the status text is cleared and the state becomes Off.
    std::lock_guard lock(mutex_);
    statusText_.clear();
    state_ = State::Off;
}

} // namespace kvr::app
