#pragma once

// Publishes the measurements to an MQTT broker through libmosquitto, on a
// thread of its own that runs the client's socket (read, write, keep-alive)
// in a poll loop beside a wake-up of ours. The library's own thread
// (mosquitto_loop_start) would queue every message that it cannot send at
// once, without bound, and reconnect on a schedule we cannot see: here the
// messages wait in an Outbox (the last one of each topic) and are handed to
// the client only when it has sent what it had, and the reconnect, its
// growing pause and what the operator is told are ours.
//
// Threads: configure(), stop() and the destructor on one thread (the GUI
// thread); offer() on the timing thread: it copies the sample into a queue of
// at most MaxQueued under a lock that the publishing thread holds only to
// swap the queue out, and never waits on the network. state() and
// statusText() from any thread. Every libmosquitto call is made on the
// publishing thread.

#include "kvr/app/core/trendhistory.h"
#include "kvr/app/publish/messages.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace kvr::app {

struct PublisherConfig {
    std::string host;
    int port = 1883;
    std::string clientId;
    std::string user;
    std::string password; // wiped once handed to the client
    std::string caFile;   // TLS with the broker's certificate verified against it
    std::string base;     // PREFIX/COMn/ADDRESS
    std::vector<SeriesInfo> series;
};

// The operator's texts (Latin-1), looked up on the GUI thread before the
// publishing thread starts; each is followed by the broker and the reason.
struct PublisherTexts {
    std::string connected = "MQTT: CONNECTED TO";
    std::string down = "MQTT: BROKER NOT REACHABLE";
    std::string refused = "MQTT: CONNECTION REFUSED BY THE BROKER";
    std::string notSetUp = "MQTT: CLIENT NOT SET UP";
    std::string untrusted = "MQTT: BROKER CERTIFICATE NOT TRUSTED";
};

// Why a TLS connection failed, from the client's log lines of it: the
// reason OpenSSL gives when the broker's certificate was not trusted
// ("certificate verify failed"); empty for any other failure.
std::string untrustedCertificate(const std::vector<std::string>& tlsErrors);

class TPublisher {
  public:
    enum class State { Off, Connecting, Connected, Down };

    // Pauses between tries after a failure: 1, 2, 4 ... up to 30 s.
    static constexpr int FirstPauseMs = 1000;
    static constexpr int LongestPauseMs = 30000;
    // Samples waiting for the publishing thread; older ones are dropped.
    static constexpr std::size_t MaxQueued = 8;
    // How long the end waits for the broker to take "offline".
    static constexpr int EndWaitMs = 2000;

    // progress takes a line at each change of the connection (standard
    // error in the program); the log gets one too.
    TPublisher(PublisherTexts texts, std::ostream* progress);
    ~TPublisher();
    TPublisher(const TPublisher&) = delete;
    TPublisher& operator=(const TPublisher&) = delete;

    // Ends the publishing that runs (with "offline") and starts it anew with
    // this configuration.
    void configure(PublisherConfig config);
    // Publishes "offline", disconnects and ends the thread; returns within
    // about EndWaitMs.
    void stop();

    // Timing thread: a sample and the state of the line; dropped while off.
    void offer(const Sample& sample, const LineState& line);

    State state() const { return state_.load(); }
    // While the broker cannot be reached: which and why (Latin-1); else empty.
    std::string statusText() const;
    // The pause before the next try, for tests: grows from FirstPauseMs.
    static int pauseAfter(int failures);

  private:
    struct Offered {
        Sample sample;
        LineState line;
    };
    struct Client;

    void run(PublisherConfig config);
    void tell(State state, const std::string& text, const std::string& logLine);
    void wake();

    const PublisherTexts texts_;
    std::ostream* progress_;
    std::thread thread_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<State> state_{State::Off};

    mutable std::mutex mutex_; // guards the fields below
    std::deque<Offered> queue_;
    bool accepting_ = false;
    std::string statusText_;
    std::string told_; // the last line told, to tell each change once
};

} // namespace kvr::app
