#pragma once

// What goes to the broker, as pure functions of a sample: the topics, the
// payloads, the JSON document, and the outbox that keeps the last message of
// each topic until it can be sent.
//
// Topics under BASE = PREFIX/COMn/ADDRESS:
//   BASE/NAME    a measurement's value in display units, as text; empty
//                while there is no value; retained, QoS 0; sent when it
//                changes and at least once a minute
//   BASE         one JSON document a sample: time, values with units, line
//   BASE/status  "online" while connected, "offline" at the end and as the
//                will; retained, QoS 1
//
// Threads: any; an Outbox belongs to one thread.

#include "kvr/app/core/trendhistory.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr::app {

// A measurement's name as one topic level: UTF-8 (the name is Latin-1), with
// the characters MQTT reserves (+ # /), blanks and control characters
// replaced by '_'; "_" for an empty name.
std::string topicLevel(std::string_view latin1Name);
// The prefix without empty topic levels: "plant/", "/plant" and "plant//"
// are "plant". A subscriber would have to name an empty level for each, and
// no one means one.
std::string topicPrefix(std::string_view prefix);
// PREFIX/COMn/ADDRESS, the prefix cleaned of empty levels.
std::string baseTopic(std::string_view prefix, int com, int address);
std::string statusTopic(std::string_view base);

// A value with the row's decimals, '.' as decimal separator; empty for none.
std::string valuePayload(const std::optional<double>& value, int decimals);

// A text as a JSON string, quotes included; the text is UTF-8.
std::string jsonString(std::string_view utf8);
// The local time of seconds since the epoch with its offset:
// "2026-12-13T20:04:59+01:00".
std::string isoTime(std::int64_t time);

// The line as the document tells it: up while the values are current; down
// with the cause (Latin-1, may be empty) otherwise.
struct LineState {
    bool up = false;
    std::string cause;
};

// {"time":"...","line":"up","values":{"NAME":{"value":21.5,"units":"°C"},...}}
// with null for a value that is not there and "cause" beside a line that is down.
std::string sampleDocument(const Sample& sample, const std::vector<SeriesInfo>& series,
                           const LineState& line);

struct MqttMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    bool operator==(const MqttMessage&) const = default;
};

// The messages waiting for the broker, the last one of each topic: a broker
// that is away or slow costs a message per topic, never a growing queue.
class Outbox {
  public:
    static constexpr std::int64_t RepeatSeconds = 60;

    Outbox(std::string base, std::vector<SeriesInfo> series);

    // The document of the sample, and each value that changed or was last
    // put a minute or more ago (now in seconds).
    void sample(const Sample& sample, const LineState& line, std::int64_t now);
    // After a connection: every value again, so that a broker that lost its
    // retained messages has them.
    void putAllValues();
    void put(MqttMessage message);

    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }
    // The waiting messages, oldest topic first; the outbox is then empty.
    std::vector<MqttMessage> take();

    const std::string& base() const { return base_; }

  private:
    struct Value {
        std::string topic;
        std::string payload;
        std::int64_t putAt = 0;
        bool known = false;
    };

    std::string base_;
    std::vector<SeriesInfo> series_;
    std::vector<Value> values_;
    std::map<std::string, MqttMessage> waiting_;
    std::vector<std::string> order_;
};

} // namespace kvr::app
