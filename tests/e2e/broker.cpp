/*
 * Runs a mosquitto broker as a child process on a loopback port and a libmosquitto client that
 * records what it receives. The Broker constructor picks a port, writes the password file and the
 * configuration, adds certificates when TLS is asked for, and then start() forks the broker and
 * polls the port until it accepts connections. stop() sends SIGTERM and reaps the child; port_ is
 * kept, so start() brings the broker back on the same port. A Subscriber's callbacks run on
 * libmosquitto's network thread and share subscribed_ and received_ with the test thread under
 * mutex_.
 */
#include "broker.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mosquitto.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvr::e2e {

// Binding to port 0 lets the kernel choose a port; getsockname reads it back, and the socket is
// closed before the caller uses the port.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

namespace {

// A successful connect shows that something listens on the port; start() polls with it.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

void run(const std::string& command) {
    // std::system runs the command through the shell; any nonzero status throws with the command
    // text.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A CA and a server certificate for 127.0.0.1 that it signed, and another CA.
void makeCertificates(const std::string& dir) {
    // -nodes leaves the P-256 keys unencrypted, so mosquitto loads them without a passphrase.
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(dir + "/san.cnf") << "subjectAltName=IP:127.0.0.1\n";
    // The && chain stops at the first failing step, and run() turns that into an exception.
    run("cd '" + dir + "' && openssl req -x509 " + key +
        " -keyout ca.key -out ca.crt -days 2 -subj /CN=kvr630-test-ca 2>/dev/null"
        " && openssl req -x509 " +
        key +
        " -keyout other-ca.key -out other-ca.crt -days 2 -subj /CN=kvr630-other-ca 2>/dev/null"
        " && openssl req " +
        key +
        " -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
        " -out server.crt -days 2 -extfile san.cnf 2>/dev/null");
}

} // namespace

Broker::Broker(bool tls) : tls_(tls) {
    // The port is chosen first because the configuration names it.
    port_ = freePort();
    run("mosquitto_passwd -c -b '" + folder_ + "/passwd' " + User + " '" + Password + "'");
    std::ofstream conf(folder_ + "/mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         << "password_file " << folder_ << "/passwd\n"
         << "persistence false\n"
         << "log_dest stderr\nlog_type all\n";
    // When started as root, mosquitto is told to stay root instead of changing to another user.
    if (::geteuid() == 0) conf << "user root\n";
    if (tls_) {
        makeCertificates(folder_);
        conf << "cafile " << folder_ << "/ca.crt\n"
             << "certfile " << folder_ << "/server.crt\n"
             << "keyfile " << folder_ << "/server.key\n";
    }
    // Closing flushes the configuration before the child process reads it.
    conf.close();
    start();
}

Broker::~Broker() {
    stop();
}

void Broker::start() {
    if (pid_ > 0) return;
    const std::string conf = folder_ + "/mosquitto.conf";
    const std::string log = folder_ + "/mosquitto.log";
    pid_ = ::fork();
    // In the child, the broker's log is appended to mosquitto.log and stdout is discarded; if both
    // exec calls fail, _exit(127) ends the child without running the parent's atexit handlers.
    if (pid_ == 0) {
        std::freopen(log.c_str(), "a", stderr);
        std::freopen("/dev/null", "w", stdout);
        // Debian puts it in /usr/sbin, which a user's PATH may not hold.
        ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(),
                static_cast<char*>(nullptr));
        ::execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Polls up to 200 times, 25 ms apart, about 5 s, before throwing.
    for (int i = 0; i < 200; ++i) {
        if (accepts(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("mosquitto does not listen on " + std::to_string(port_));
}

void Broker::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // With pid_ at -1, a second stop() and the destructor do nothing.
    pid_ = -1;
}

Subscriber::Subscriber(const Broker& broker, const std::string& filter) : filter_(filter) {
    static std::once_flag libraryReady;
    // The library is set up once per process, however many subscribers are made.
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    // this is passed as user data so the static callbacks can find their Subscriber.
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_username_pw_set(mosq_, Broker::User, Broker::Password);
    if (broker.tls())
        mosquitto_tls_set(mosq_, broker.caFile().c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_connect_callback_set(mosq_, &Subscriber::onConnect);
    mosquitto_subscribe_callback_set(mosq_, &Subscriber::onSubscribe);
    mosquitto_message_callback_set(mosq_, &Subscriber::onMessage);
    mosquitto_connect(mosq_, "127.0.0.1", broker.port(), 30);
    mosquitto_loop_start(mosq_);
    // Waits up to 400 × 25 ms, 10 s, and returns even when not subscribed; ready() tells which.
    for (int i = 0; i < 400 && !ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

Subscriber::~Subscriber() {
    // The forced loop_stop joins the network thread before destroy, so no callback runs on a freed
    // client.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

void Subscriber::onConnect(mosquitto* mosq, void* self, int rc) {
    // Subscribes only after an accepted connection (rc 0).
    if (rc == 0)
        mosquitto_subscribe(mosq, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
}

void Subscriber::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard lock(s->mutex_);
    s->subscribed_ = true;
}

void Subscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard lock(s->mutex_);
    // The payload is copied with its stated length because it need not end with a null byte.
    s->received_.push_back({message->topic,
                            std::string(static_cast<const char*>(message->payload),
                                        static_cast<std::size_t>(message->payloadlen)),
                            message->retain});
}

bool Subscriber::ready() const {
    std::lock_guard lock(mutex_);
    return subscribed_;
}

std::vector<Received> Subscriber::received() const {
    std::lock_guard lock(mutex_);
    // A copy is returned so the caller reads it without holding the lock while callbacks append.
    return received_;
}

bool Subscriber::waitFor(const std::function<bool(const std::vector<Received>&)>& seen,
                         std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (seen(received())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline counts a message that arrived during the final sleep.
    return seen(received());
}

std::vector<Received> onTopic(const std::vector<Received>& all, const std::string& topic) {
    std::vector<Received> out;
    for (const Received& r : all)
        if (r.topic == topic) out.push_back(r);
    return out;
}

} // namespace kvr::e2e
