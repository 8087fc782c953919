#pragma once

// The MQTT peer of the publishing tests: Debian's mosquitto on the loopback,
// on a free port, with a password file (and a TLS listener with a CA and a
// server certificate made here), stopped by its own process id; and a
// subscriber made with libmosquitto that keeps what it receives.

#include "simprocess.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace kvr::e2e {

// A port on the loopback that nothing listens at now.
int freePort();

class Broker {
  public:
    static constexpr const char* User = "kvr";
    static constexpr const char* Password = "pw-Zq7!kvr";

    // Writes its files into a folder of its own and starts.
    explicit Broker(bool tls);
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return port_; }
    bool tls() const { return tls_; }
    // The CA of the server's certificate.
    std::string caFile() const { return folder_ + "/ca.crt"; }
    // Another CA, which did not sign the server's certificate.
    std::string otherCaFile() const { return folder_ + "/other-ca.crt"; }
    // Ends the broker (SIGTERM, then waits); start() brings it back on the same port.
    void stop();
    void start();

  private:
    simdriver::TempDir dir_;
    std::string folder_ = dir_.path();
    bool tls_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class Subscriber {
  public:
    // Subscribes to filter (QoS 1) as Broker::User; waits up to 10 s for the subscription.
    Subscriber(const Broker& broker, const std::string& filter);
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    bool ready() const;
    std::vector<Received> received() const;
    // Waits until seen holds for what was received; false when the time is up.
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& seen,
                 std::chrono::milliseconds within);

  private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*);
    static void onMessage(mosquitto*, void* self, const struct mosquitto_message* message);

    std::string filter_;
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    bool subscribed_ = false;
    std::vector<Received> received_;
};

// The messages of one topic.
std::vector<Received> onTopic(const std::vector<Received>& all, const std::string& topic);

} // namespace kvr::e2e
